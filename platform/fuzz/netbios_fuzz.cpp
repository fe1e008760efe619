// Fuzzes the parser of a NetBIOS node-status answer, the datagram any host
// on the network can send back to the video server's MAC check and the
// address finder. The input is the query number (2 bytes, big-endian) and
// then the datagram; the datagram is copied to a buffer of exactly its size
// so that a read past its end is caught. An address found must be one the
// datagram holds, after the header, and not all zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t id = uint16_t((data[0] << 8) | data[1]);
  const size_t n = size - 2;
  std::unique_ptr<uint8_t[]> datagram(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(datagram.get(), data + 2, n);
  const auto mac = plat::net::netbios_parse_node_status(datagram.get(), n, id);
  if (!mac) return 0;
  if (n < 12 + 6) std::abort();
  bool zero = true;
  for (uint8_t b : *mac) zero = zero && b == 0;
  if (zero) std::abort();
  bool held = false;
  for (size_t at = 12; at + 6 <= n && !held; ++at) held = std::memcmp(datagram.get() + at, mac->data(), 6) == 0;
  if (!held) std::abort();
  // The same answer to another query is not taken.
  if (plat::net::netbios_parse_node_status(datagram.get(), n, uint16_t(id + 1))) std::abort();
  return 0;
}
