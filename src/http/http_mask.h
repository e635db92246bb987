// HTTP text as traces and notices show it.
#pragma once
#include <cstddef>
#include <string>

namespace quorvane {

// The text with the value of every "&pass=" parameter left out and the values of password-class
// settings (configuration lines and JSON items) shown as "***".
std::string mask_http_secret(const std::string& text);
// The part of `body` from `first` on as its trace shows it: masked together with the part before
// it, so that a secret cut across the two parts is masked as a whole. When the cut falls inside
// what the mask replaced, the whole body is shown masked.
std::string masked_tail(const std::string& body, size_t first);

}  // namespace quorvane
