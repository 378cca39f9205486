// One line in the agent log for a failure that ended one connection, stream or handler and
// nothing else: the server goes on serving.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace zuvo::http {

// "http: <where>: <what the exception says>".
void logFailure(std::string_view where, std::exception_ptr e);

// The exception's own text, or a fixed one for what is not a std::exception.
std::string describe(std::exception_ptr e);

} // namespace zuvo::http
