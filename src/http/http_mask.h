// HTTP text as traces and notices show it.
#pragma once
#include <string>

// The text with the value of every "&pass=" parameter left out and the values of password-class
// settings (configuration lines and JSON items) shown as "***".
std::string mask_http_secret(const std::string& text);
