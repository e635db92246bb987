// What the program prints while one of these lives, instead of the console.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "util/out.h"

namespace quorvane {

class CapturedOut : public out::Sink {
 public:
  CapturedOut() : before_(out::set_sink(this)) {}
  ~CapturedOut() override { out::set_sink(before_); }
  CapturedOut(const CapturedOut&) = delete;
  CapturedOut& operator=(const CapturedOut&) = delete;

  // What went to stdout so far (or to stderr), kept.
  std::string text() const {
    std::lock_guard<std::mutex> g(m_);
    return out_;
  }
  std::string err() const {
    std::lock_guard<std::mutex> g(m_);
    return err_;
  }
  // What went to stdout so far; the next call sees only what comes after.
  std::string take() {
    std::lock_guard<std::mutex> g(m_);
    std::string t;
    t.swap(out_);
    return t;
  }

  void write(out::Stream to, std::string_view t) override {
    std::lock_guard<std::mutex> g(m_);
    (to == out::Stream::err ? err_ : out_).append(t);
  }

 private:
  out::Sink* before_;
  mutable std::mutex m_;
  std::string out_, err_;
};

}  // namespace quorvane
