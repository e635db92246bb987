// Cutting a firmware image into numbered blocks for the firmware queue.
#include "device/dev_parser.h"
#include "link/queue_to_dev.h"
#include "shell/main.h"

bool DevParser::firmware_to_dev(int32_t flag, const std::vector<uint8_t>& image) {
  bbqueue.clear();
  const uint8_t kind = flag ? 3 : 4;
  uint8_t block[2 + 256];
  block[0] = 0x80 | kind;
  block[1] = 0;
  // Set after the clear and before the first block, so the engine never starts on old blocks.
  bbqueue.new_transfer = true;
  upd_sent = 0;
  upd_total = static_cast<int32_t>(image.size() / 256);

  size_t fill = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    if (fill == 256) {
      bbqueue.add_bb_packet(block, 2 + 256);
      block[0] = kind;
      ++block[1];
      fill = 0;
    }
    block[2 + fill++] = image[i];
  }
  if (!image.empty()) {
    bbqueue.add_bb_packet(block, static_cast<int32_t>(2 + fill));
    block[0] = kind;
    ++block[1];
  }
  return bbqueue.add_bb_packet(block, 2);
}
