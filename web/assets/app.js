// The page's script (status, offered-file list, buttons, uploads, saving and sharing) comes in
// a later change. Until then the page stays as loaded: "Conectando…", nothing requested.
