// Start-up: the banner, the switches, the caller's login, the two threads.
#include "shell/main.h"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "device/record_sink.h"
#include "http/http_server.h"
#include "link/engine.h"
#include "link/queue_to_dev.h"
#include "store/history.h"
#include "util/data_dirs.h"
#include "util/out.h"
#include "util/utils.h"
#include "util/version.h"

namespace quorvane {

// Starts the program in a fixed order: find the caller's login, apply the switches, locate the
// data directories, list the ports, connect the sink, then run the device exchange on a second
// thread while this one serves HTTP. Switches and directories are plain globals, so they must be
// set before that thread starts. The group texts carry their own outer spaces because they are
// joined directly to the words around them.
static const char* const ds = " debug info about sending to device ";
static const char* const dr = " debug info about received from device ";
static const char* const dh = " debug info about exchange by http ";

namespace {
struct Switch {
  const char* name;
  bool* flags[4];
  const char* group;
  const char* what;
  const char* help;  // the help screen's wording, which differs once
};

// Rows of one group must stay together, as print_help() puts a blank line wherever the group
// pointer changes. Flag slots left out of a row are null and get skipped when the switch is
// applied.
const Switch kSwitches[] = {
    {"ds1", {&dm_s1}, ds, "for src bytes", "for src bytes"},
    {"ds2", {&dm_s2}, ds, "for command and firmware", "for command and firmware"},
    {"ds3", {&dm_s3}, ds, "for receipt", "for receipt"},
    {"ds", {&dm_s1, &dm_s2, &dm_s3}, ds, "for all", "for all"},
    {"dr1", {&dm_r1}, dr, "for src bytes", "foor src bytes"},
    {"dr2", {&dm_r2}, dr, "for telemetry", "for telemetry"},
    {"dr3", {&dm_r3}, dr, "for config, logs, events", "for config, logs, events"},
    {"dr4", {&dm_r4}, dr, "for receipt", "for receipt"},
    {"dr", {&dm_r1, &dm_r2, &dm_r3, &dm_r4}, dr, "for all", "for all"},
    {"dh1", {&dm_h1}, dh, "for sending bytes", "for sending bytes"},
    {"dh2", {&dm_h2}, dh, "for received bytes", "for received bytes"},
    {"dh", {&dm_h1, &dm_h2}, dh, "for all", "for all"},
};
}  // namespace

static void print_help() {
  std::string h = "quorvane <key1> <key2> .. \n where keys:\n";
  const char* group = kSwitches[0].group;
  for (const Switch& s : kSwitches) {
    if (s.group != group) h += "\n";
    group = s.group;
    h += std::string(s.name) + " - " + s.group + s.help + "\n";
  }
  out::text(h);
}

// Started through pkexec, which names the caller by number only.
static void find_pkexec_user() {
  const char* text = std::getenv("PKEXEC_UID");
  if (!text) return;
  const char* end = text + std::strlen(text);
  uid_t uid = 0;
  auto [at, ec] = std::from_chars(text, end, uid);
  // "1000x" stops before the end and is refused, as are an empty text and "-1", since uid_t is
  // unsigned. user_name then stays empty, as it does for an id without a passwd entry.
  if (ec != std::errc() || at != end) return;  // also a number too big to be a user id
  if (const passwd* pw = getpwuid(uid)) user_name = pw->pw_name;
}

static void find_caller() {
  user_name.clear();
  // Run as a user, the bridge is that user's own: there is no other caller to look for.
  if (geteuid() != 0) {
    if (const passwd* pw = getpwuid(geteuid())) user_name = pw->pw_name;
    return;
  }
  if (FILE* p = popen("echo $SUDO_USER", "r")) {
    int c;
    while ((c = fgetc(p)) != EOF)
      if (c != '\r' && c != '\n') user_name += char(c);
    pclose(p);
  }
  if (user_name.empty()) find_pkexec_user();
}

// The signals that ask a program to end (a kill, Ctrl-C, a logout, the quit key). The first ends
// the run as the exit query does, so the port is closed and restored on the way out; a second
// one while that goes on ends the program at once.
static const int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

extern "C" void on_exit_signal(int sig) {
  if (is_exit.exchange(true)) _exit(128 + sig);
}

static_assert(std::atomic<bool>::is_always_lock_free, "is_exit is set from a signal handler");

void catch_exit_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kExitSignals) sigaction(sig, &sa, nullptr);
}

// Only the main thread takes them, so that its wait for connections is cut short.
static void block_exit_signals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kExitSignals) sigaddset(&set, sig);
  pthread_sigmask(how, &set, nullptr);
}

// Without its history the bridge still reads a panel, but writes nothing to it.
static void open_history() {
  const std::string path = history_path();
  std::string error;
  if (!history().open(path, error)) {
    out::notice("history of writes: " + error + "; writing to a panel is refused");
    return;
  }
  {
    MutexLock g(http_mutex);
    parser().cfg_write.events = &history_events();
  }
  const std::vector<int64_t> cut = history().interrupted_at_open();
  for (int64_t id : cut)
    out::notice("history of writes: write " + std::to_string(id) +
                " was cut when the bridge ended");
  if (!cut.empty()) show_cut_write(cut.front());
}

void* threadFunc(void*) {
  dev_thread(is_exit);
  return nullptr;
}

void connect_engine() {
  // Static because the engine is given its address, which must stay valid after this function
  // returns.
  static RecordSink sink(parser());
  engine.set_sink(&sink);
}

// The port goes first: its close tells the engine and the record, which are reset after it.
void reset_state() {
  connect_engine();
  close_dev();
  engine.reset();
  parser().reset();
  queue.reset();
  bbqueue.reset();
  is_exit = false;
}

int app_main(int argc, char** argv) {
  out::text(std::string("\nQuorvane Core ver ") + kVersion + "\n");
  find_caller();

  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "help") == 0) {
      print_help();
      return 0;
    }
    for (const Switch& s : kSwitches) {
      if (std::strcmp(argv[i], s.name) != 0) continue;
      debug_mode = true;
      for (bool* f : s.flags)
        if (f) *f = true;
      out::text(std::string("ON") + s.group + s.what + "\n");
      break;
    }
  }

  reset_state();
  find_data_dirs();
  open_history();
  {
    // The page's first status query finds the ports already listed.
    MutexLock g(http_mutex);
    parser().device_status.get_ports();
  }

  catch_exit_signals();
  block_exit_signals(SIG_BLOCK);
  pthread_t exchange;
  bool started = pthread_create(&exchange, nullptr, threadFunc, nullptr) == 0;
  block_exit_signals(SIG_UNBLOCK);
  if (!started) out::notice("Exchange thread start error: serving without the device link");

  http_server();

  if (started) pthread_join(exchange, nullptr);
  close_dev();
  history().close();
  return 0;
}

}  // namespace quorvane
