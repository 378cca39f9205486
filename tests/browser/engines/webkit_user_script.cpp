// A GTK module for WebKitGTK's MiniBrowser (loaded through GTK_MODULES) that gives every web view
// the browser makes one user script, run at document start in the page's own world: the script
// in the file that ZUVO_USER_SCRIPT names. MiniBrowser has no option for user scripts and
// WebKitWebDriver has no command for them, so without this a test could only look at a page
// after its start, when an error thrown while it loaded is already gone.
//
// The module is loaded into MiniBrowser, which links GTK and WebKitGTK; their functions are
// declared here rather than taken from their headers, so that the tests need no -dev packages.
// Only stable C interfaces of GLib and WebKitGTK are used.

extern "C" {
using gboolean = int;
using guint = unsigned int;
using gsize = unsigned long;
using gpointer = void*;
using GType = gsize;
struct GValue;
struct GSignalInvocationHint;
using GSignalEmissionHook = gboolean (*)(GSignalInvocationHint*, guint, const GValue*, gpointer);

GType gtk_widget_get_type();
GType webkit_web_view_get_type();
gpointer g_type_class_ref(GType type);
guint g_signal_lookup(const char* name, GType type);
unsigned long g_signal_add_emission_hook(guint signal, guint detail, GSignalEmissionHook hook,
                                         gpointer data, void (*destroy)(gpointer));
gpointer g_value_get_object(const GValue* value);
gboolean g_type_check_instance_is_a(gpointer instance, GType type);
gpointer g_object_get_data(gpointer object, const char* key);
void g_object_set_data(gpointer object, const char* key, gpointer data);
gboolean g_file_get_contents(const char* path, char** contents, gsize* length, gpointer* error);
const char* g_getenv(const char* name);
void g_unsetenv(const char* name);
gpointer webkit_web_view_get_user_content_manager(gpointer view);
gpointer webkit_user_script_new(const char* source, int frames, int time, const char* const* allow,
                                const char* const* block);
void webkit_user_content_manager_add_script(gpointer manager, gpointer script);
void webkit_user_script_unref(gpointer script);

void gtk_module_init(int* argc, char*** argv);
}

namespace {

// WebKitUserContentInjectedFrames and WebKitUserScriptInjectionTime.
constexpr int topFrame = 1;
constexpr int documentStart = 0;
constexpr const char* marker = "zuvo-user-script";

char* source = nullptr;

// Every widget that is put into a container passes here; a web view gets the script in its user
// content manager before its first page loads, once per manager.
gboolean onParentSet(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  // The first parameter of a signal is the object that emits it.
  gpointer widget = g_value_get_object(params);
  if (widget == nullptr || g_type_check_instance_is_a(widget, webkit_web_view_get_type()) == 0)
    return 1;
  gpointer manager = webkit_web_view_get_user_content_manager(widget);
  if (manager == nullptr || g_object_get_data(manager, marker) != nullptr)
    return 1;
  gpointer script = webkit_user_script_new(source, topFrame, documentStart, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_object_set_data(manager, marker, manager);
  return 1;
}

} // namespace

void gtk_module_init(int*, char***) {
  // WebKit's own helper processes start GTK too; they have no web views to give the script.
  g_unsetenv("GTK_MODULES");
  const char* path = g_getenv("ZUVO_USER_SCRIPT");
  if (path == nullptr || g_file_get_contents(path, &source, nullptr, nullptr) == 0)
    return;
  // Signals exist once their class does.
  g_type_class_ref(gtk_widget_get_type());
  g_signal_add_emission_hook(g_signal_lookup("parent-set", gtk_widget_get_type()), 0, onParentSet,
                             nullptr, nullptr);
}
