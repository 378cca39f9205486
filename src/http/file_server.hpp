// Serving the files of an in-memory tree under the request path ("/assets/app.css" is the file
// "assets/app.css"), with ranges, folder listings and the canonical-name redirects.
#pragma once

#include "http/handler.hpp"
#include "http/mem_fs.hpp"

namespace zuvo::http {

// - A file is sent through serveContent with no modification time, typed by its extension.
// - A folder named with its final "/" is answered with its "index.html" when it holds one, else
//   with an HTML list of its entries sorted by name, folders marked with a final "/".
// - Redirects (301, relative Location, query kept): a file named with a final "/" to the name
//   without it; any path ending in "/index.html" to its folder; a folder named without its final
//   "/" to the name with it.
// - Anything else is answered by notFound.
Handler fileServer(MemFS fs);

} // namespace zuvo::http
