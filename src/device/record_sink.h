// The device record as the engine's sink: the bodies go to the dispatch, the line's and the
// transfers' events to the status record. Its members live with what they report on:
//   device/dev_parser_dispatch.cpp  the bodies, the line lost or restarted, receipts owed and sent
//   device/dev_transfers.cpp        a write's packets, the queue run dry, the firmware's steps
#pragma once
#include "device/dev_parser.h"
#include "link/link_sink.h"

namespace quorvane {

class RecordSink : public LinkSink {
 public:
  explicit RecordSink(DevParser& p) : p_(p) {}
  void received(std::vector<Packet>& bodies) override;
  void line_lost() override;
  void restarting() override;
  bool transferring() override;
  int owed_receipt() override;
  void receipt_sent(int an) override;
  void commands_done() override;
  void packet_sent(uint64_t id) override;
  void packet_acknowledged(uint64_t id) override;
  void packet_refused(uint64_t id, const std::string& why) override;
  void packet_failed(uint64_t id, const std::string& why) override;
  void firmware_started() override;
  void firmware_block_done() override;
  void firmware_done() override;
  void firmware_failed() override;

 private:
  DevParser& p_;
};

}  // namespace quorvane
