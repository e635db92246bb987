// Encrypted configuration package (.cry): header length and deciphering.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

size_t get_cry_header_len(const std::vector<uint8_t>& package);
bool decrypt_cry(const std::vector<uint8_t>& body, const std::string& password, std::string& out);

}  // namespace quorvane
