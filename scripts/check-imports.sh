#!/usr/bin/env bash
# check-imports.sh <program.exe>: fails unless the program imports only DLLs that every Windows 10
# PC has, so that the .exe runs with nothing beside it (no libstdc++, libgcc, winpthread,
# libssl or libnghttp2 DLL). Prints the imported DLLs.
set -euo pipefail
exe=$1
system_dlls=" advapi32.dll bcrypt.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll
  mswsock.dll ole32.dll oleaut32.dll shell32.dll user32.dll userenv.dll ws2_32.dll "

file_type=$(x86_64-w64-mingw32-objdump -f "$exe" | sed -n -e 's/.*file format //p')
if [ "$file_type" != "pei-x86-64" ]; then
  echo "$exe: not an x86-64 Windows program ($file_type)" >&2
  exit 1
fi
mapfile -t dlls < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n -e 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
if [ "${#dlls[@]}" -eq 0 ]; then
  echo "$exe: no imports found" >&2
  exit 1
fi
status=0
for dll in "${dlls[@]}"; do
  if [[ "$system_dlls" == *" $dll"[[:space:]]* ]]; then
    echo "imports $dll"
  else
    echo "imports $dll: not a Windows system DLL" >&2
    status=1
  fi
done
exit $status
