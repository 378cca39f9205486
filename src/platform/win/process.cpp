#include "platform/platform.hpp"
#include "platform/win/win_util.hpp"

#include <algorithm>
#include <vector>

namespace zuvo::platform {
namespace {

using win::failWin;
using win::Handle;

// CreateProcessW's own search would look in the agent's folder and the current folder before
// PATH, so a stand-in first on PATH would lose to the real program; the search is done here.
Result<std::wstring> resolveProgram(const std::string& program) {
  const std::string path = win::envVar(L"PATH").value_or("");
  for (const std::string& candidate : windowsProgramCandidates(program, path)) {
    const std::wstring w = win::wide(candidate);
    const DWORD attributes = ::GetFileAttributesW(w.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return w;
  }
  return fail("start " + program + ": executable file not found in %PATH%",
              std::make_error_code(std::errc::no_such_file_or_directory));
}

Handle nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return win::own(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                OPEN_EXISTING, 0, nullptr));
}

void deleteAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
  ::DeleteProcThreadAttributeList(list);
}

// The child inherits exactly its three standard handles and nothing else. Without the list it
// would inherit every inheritable handle in the process, among them the write end of another
// thread's capture pipe, and that reader would then wait for this child's exit too.
Result<Handle> spawn(const Command& c, HANDLE in, HANDLE out, HANDLE err, DWORD flags) {
  auto app = resolveProgram(c.program);
  if (!app)
    return std::unexpected(app.error());
  std::wstring line = win::wide(windowsCommandLine(c));
  if (line.size() >= 32767)
    return fail("start " + c.program + ": command line too long");

  std::vector<HANDLE> inherit{in};
  for (HANDLE h : {out, err})
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end())
      inherit.push_back(h);

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1);
  auto* rawList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(rawList, 1, 0, &size))
    return failWin("start " + c.program, ::GetLastError());
  const Owned<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, deleteAttributeList> list(
      rawList);
  if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return failWin("start " + c.program, ::GetLastError());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = list.get();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app->c_str(), line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | flags, nullptr, nullptr, &si.StartupInfo,
                        &pi))
    return failWin("start " + c.program, ::GetLastError());
  ::CloseHandle(pi.hThread);
  return Handle(pi.hProcess);
}

Result<int> waitExit(HANDLE process) {
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
    return failWin("wait", ::GetLastError());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code))
    return failWin("wait", ::GetLastError());
  return static_cast<int>(code);
}

} // namespace

// A process of its own group, so that the console's Ctrl+C, meant for the agent, passes it by.
// Windows keeps no zombies: closing our handle is all the clean-up there is.
Result<void> startDetached(const Command& c) {
  const Handle in = nullDevice(GENERIC_READ);
  const Handle out = nullDevice(GENERIC_WRITE);
  if (!in || !out)
    return failWin("start " + c.program, ::GetLastError());
  auto process = spawn(c, in.get(), out.get(), out.get(), CREATE_NEW_PROCESS_GROUP);
  if (!process)
    return std::unexpected(process.error());
  return {};
}

Result<int> runQuiet(const Command& c) {
  const Handle in = nullDevice(GENERIC_READ);
  const Handle out = nullDevice(GENERIC_WRITE);
  if (!in || !out)
    return failWin("start " + c.program, ::GetLastError());
  auto process = spawn(c, in.get(), out.get(), out.get(), 0);
  if (!process)
    return std::unexpected(process.error());
  return waitExit(process->get());
}

Result<Captured> runCaptured(const Command& c) {
  const Handle in = nullDevice(GENERIC_READ);
  const Handle errOut = nullDevice(GENERIC_WRITE);
  if (!in || !errOut)
    return failWin("start " + c.program, ::GetLastError());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rawRead = nullptr;
  HANDLE rawWrite = nullptr;
  if (!::CreatePipe(&rawRead, &rawWrite, &sa, 0))
    return failWin("pipe", ::GetLastError());
  const Handle readEnd(rawRead);
  Handle writeEnd(rawWrite);
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  auto process = spawn(c, in.get(), writeEnd.get(), errOut.get(), 0);
  writeEnd.reset(); // the child's copy is now the only one: its exit ends our reads
  if (!process)
    return std::unexpected(process.error());

  Captured got;
  char buf[16 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr)) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_BROKEN_PIPE)
        break;
      return failWin("read output of " + c.program, e);
    }
    if (n == 0)
      break;
    got.out.append(buf, n);
  }
  auto status = waitExit(process->get());
  if (!status)
    return std::unexpected(status.error());
  got.exitStatus = *status;
  return got;
}

} // namespace zuvo::platform
