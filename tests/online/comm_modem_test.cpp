// Modem comm: without telephony lines (Linux) there is no record and the net game utility's
// modem slot stays empty; with a scripted provider the record dials, answers, hands the call's
// data channel (one end of a socat pseudo-terminal pair) to its serial record, waits again
// after a hang-up, redials and fails.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/serial_port.h"
#include "host/telephony.h"
#include "online/links/comm_modem.h"
#include "online/links/comm_serial.h"
#include "online/links/net_game_util.h"
#include "support/online_test_support.h"
#include "serial_test_support.h"

namespace comm_modem_test {
namespace {

using online_test::PtyPair;
using online_test::WaitUntil;

// Each record carries its own destroy function, so the deleter calls through the record.
// unique_ptr skips the deleter for an empty pointer, so m is not null here.
struct Deleter {
  void operator()(CommModule* m) const { m->destroy(m); }
};
using Module = std::unique_ptr<CommModule, Deleter>;

// Stands in for a telephony provider. The record's calls are logged under mutex_, and a test plays
// line events through Report, then reads the logs. No event comes by itself, so a test decides
// when a call is offered, connects or drops.
class ScriptedTelephony final : public TelephonyProvider {
 public:
  explicit ScriptedTelephony(std::string channel) : channel_(std::move(channel)) {}

  int32_t Initialize(TelephonyLineCallback callback, void* context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    context_ = context;
    // The result is the number of lines. With the two default names, devices 0 and 1 exist and
    // LineName refuses any other index with -1.
    return static_cast<int32_t>(names_.size());
  }
  void Shutdown(void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the callback is cleared, Report does nothing.
    callback_ = nullptr;
  }
  int32_t LineName(int32_t device, char* buffer, int32_t size) override {
    if (device < 0 || device >= static_cast<int32_t>(names_.size())) return -1;
    const std::string& name = names_[static_cast<size_t>(device)];
    // The terminator must fit too: "Test Modem" has 10 characters, so it needs a buffer of 11 and
    // returns 10.
    if (static_cast<int32_t>(name.size()) + 1 > size) return -1;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<int32_t>(name.size());
  }
  TelephonyLine OpenLine(void*, int32_t device, bool answering) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opens_.push_back(std::to_string(device) + (answering ? " answer" : " dial"));
    // Handles count up from 101 and are not reused, so closing an old handle after a newer open
    // does not mark the newer line closed.
    line_ = ++lastLine_;
    return line_;
  }
  void CloseLine(TelephonyLine line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (line == line_) line_ = -1;
    ++closes_;
  }
  TelephonyCall Dial(TelephonyLine, const char* number) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dialled_.push_back(number);
    // Every successful dial gives call 7, the first and the redial alike, so the dialing tests
    // report their events for call 7.
    return failDial_ ? -1 : 7;
  }
  int32_t Answer(TelephonyCall call) override {
    std::lock_guard<std::mutex> lock(mutex_);
    answered_.push_back(call);
    return 0;
  }
  int DataChannel(TelephonyLine, TelephonyCall) override {
    // The device is opened anew each time a channel is asked for, so a second call gets its own
    // port. noChannel_ is read without the lock and must therefore be set before the record
    // starts.
    return noChannel_ ? -1 : SerialPortOpen(channel_.c_str());
  }

  // What the line reports, as the provider's own thread would.
  void Report(TelephonyCall call, int32_t state) {
    // The callback and its arguments are copied under the lock but called after it is released.
    // The mutex is not recursive, so a callback that came back into Answer or CloseLine on this
    // thread would deadlock if the lock were still held.
    TelephonyLineCallback callback;
    void* context;
    TelephonyLine line;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callback = callback_;
      context = context_;
      line = line_;
    }
    if (callback != nullptr) callback(context, line, call, state);
  }
  void FailDials() {
    std::lock_guard<std::mutex> lock(mutex_);
    failDial_ = true;
  }
  // The logs are returned as copies, so a test can compare them while the record keeps adding
  // entries.
  std::vector<std::string> opens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
  }
  std::vector<std::string> dialled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dialled_;
  }
  std::vector<TelephonyCall> answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }
  bool lineOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles start above 100 and -1 means closed, so this shows whether the most recently opened
    // line is still open.
    return line_ >= 0;
  }

  // The position in this list is the device number: "Second Line" is device 1.
  std::vector<std::string> names_ = {"Test Modem", "Second Line"};
  bool noChannel_ = false;

 private:
  std::mutex mutex_;
  std::string channel_;
  TelephonyLineCallback callback_ = nullptr;
  void* context_ = nullptr;
  TelephonyLine line_ = -1;
  TelephonyLine lastLine_ = 100;
  int closes_ = 0;
  bool failDial_ = false;
  std::vector<std::string> opens_;
  std::vector<std::string> dialled_;
  std::vector<TelephonyCall> answered_;
};

TEST(CommModemNone, NoLinesNoRecordAndTheUtilityAnswersNone) {
  EXPECT_EQ(nullptr, CommModemConstruct(254, 16, 16));
  // The built-in constructors: the modem slot of an attempt stays empty.
  NetGameUtilSetConstructors(nullptr);
  NetGameUtilRef* utility = NetGameUtilCreate();
  ASSERT_NE(nullptr, utility);
  // The connect itself reports that modems are not supported, and Complete then has no record to
  // hand out.
  EXPECT_EQ(kCommNotSupported, NetGameUtilConnect(utility, kNetGameUtilModem | kNetGameUtilListen, "0"));
  EXPECT_EQ(nullptr, NetGameUtilComplete(utility));
  NetGameUtilDestroy(utility);
}

// The provider opens end a of the pseudo-terminal pair as the call's data channel, while peer_
// reaches end b as COM2, so bytes sent on the call cross the pair.
class CommModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ready());
    // The provider must be set before the record is constructed, because construction gives null
    // when there are no lines.
    SetTelephony(&telephony_);
    SerialPortSetDevice(2, pty_.b().c_str());
    modem_.reset(CommModemConstruct(254, 16, 16));
    ASSERT_NE(nullptr, modem_);
  }
  void TearDown() override {
    peer_.reset();
    // The record goes before the provider is detached, so it can still close its line through
    // telephony_.
    modem_.reset();
    SetTelephony(nullptr);
    SerialPortResetDevices();
  }
  // Tests settle after each start or report before they look at the state or the logs, since the
  // record need not have acted on an event when Report returns.
  bool Settle() { return CommModemSettle(modem_.get(), 60); }
  int32_t State() { return CommModemState(modem_.get()); }
  static bool Online(CommModule* m) { return m->status(m) == kCommStatusOnline; }
  // The far end of the call: a serial record on the other end of the cable.
  void PeerStarts(bool listening) {
    // A record that is not idle refuses a new start, so the peer is reset first. This lets a test
    // call the helper again for a second call.
    peer_->unconnect(peer_.get());
    ASSERT_EQ(0, listening ? peer_->listen(peer_.get(), "COM2") : peer_->connect(peer_.get(), "COM2"));
  }
  void Exchange() {
    ASSERT_TRUE(WaitUntil([&] { return Online(modem_.get()) && Online(peer_.get()); }, 60));
    // "over the line" is 13 bytes without its terminator, the length the peek below waits for.
    ASSERT_GE(modem_->send(modem_.get(), "over the line", 13, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return peer_->peek(peer_.get(), nullptr, 0, nullptr) == 13; }, 60));
    char buffer[32];
    // Taking the packet empties the queue, so a later Exchange cannot pass on the packet of an
    // earlier call.
    peer_->recv(peer_.get(), buffer, sizeof buffer, nullptr);
  }

  // Members are built in this order: telephony_ takes its channel from pty_, so pty_ must come
  // first. modem_ stays empty until SetUp has set the provider.
  PtyPair pty_;
  ScriptedTelephony telephony_{pty_.a()};
  Module peer_{CommSerialConstruct(254, 16, 16)};
  Module modem_;
};

TEST_F(CommModemTest, ResolveAndOperationResults) {
  EXPECT_STREQ("TAPI", modem_->typeName);
  EXPECT_EQ(kCommStatusOffline, modem_->status(modem_.get()));
  char buffer[64];
  ASSERT_EQ(1, modem_->resolve(modem_.get(), "localhost", buffer, sizeof buffer));
  // 10 characters, a tab, 11 characters and two terminators make the 24 bytes compared.
  EXPECT_EQ(0, std::memcmp("Test Modem\tSecond Line\0\0", buffer, 24));
  // Names match without regard to case, and the result is the device number as text.
  ASSERT_EQ(1, modem_->resolve(modem_.get(), "second line", buffer, sizeof buffer));
  EXPECT_STREQ("1", buffer);
  EXPECT_EQ(-1, modem_->resolve(modem_.get(), "no such line", buffer, sizeof buffer));
  EXPECT_EQ(-1, modem_->resolve(modem_.get(), "", buffer, sizeof buffer));
  EXPECT_EQ(kCommTooLong, modem_->resolve(modem_.get(), "localhost", buffer, 63));

  // A dial text needs a number after the device, and device 5 does not exist. These refusals leave
  // the record idle, as the listen that follows shows.
  EXPECT_EQ(kCommBadAddress, modem_->connect(modem_.get(), "0"));
  EXPECT_EQ(kCommBadAddress, modem_->connect(modem_.get(), "5:123"));
  EXPECT_EQ(kCommBadAddress, modem_->listen(modem_.get(), "no such line"));
  ASSERT_EQ(0, modem_->listen(modem_.get(), "Second Line"));
  EXPECT_EQ(kCommNotIdle, modem_->listen(modem_.get(), "0"));
  EXPECT_EQ(kCommNotIdle, modem_->connect(modem_.get(), "0:123"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(std::vector<std::string>{"1 answer"}, telephony_.opens());
  EXPECT_EQ(kCommStatusConnecting, modem_->status(modem_.get()));
  // Unlisten ends the waiting: the line is closed and the record may start again.
  EXPECT_EQ(0, modem_->unlisten(modem_.get()));
  // There is no settle before this check: the line must already be closed when unlisten returns.
  EXPECT_FALSE(telephony_.lineOpen());
  EXPECT_EQ(kCommModemReady, State());
  EXPECT_EQ(0, modem_->connect(modem_.get(), "0:5551234"));
}

TEST_F(CommModemTest, AnswersAndWaitsAgainAfterAHangUp) {
  ASSERT_EQ(0, modem_->listen(modem_.get(), "0"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemWaiting, State());
  telephony_.Report(41, kTelephonyCallOffering);
  ASSERT_TRUE(Settle());
  // The offered call is answered by the record itself, with the handle that was reported.
  EXPECT_EQ(std::vector<TelephonyCall>{41}, telephony_.answered());
  telephony_.Report(41, kTelephonyCallConnected);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemConnected, State());
  // The peer takes the role opposite to the modem's: it connects when the modem answers and
  // listens when the modem dials.
  PeerStarts(false);
  Exchange();

  // The caller hangs up: the port goes, the line waits for the next call.
  telephony_.Report(41, kTelephonyCallDisconnected);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemWaitingAgain, State());
  EXPECT_EQ(kCommStatusOnline, modem_->status(modem_.get()));  // 3 while waiting again
  // The second entry shows that waiting again opens the line anew.
  EXPECT_EQ((std::vector<std::string>{"0 answer", "0 answer"}), telephony_.opens());
  // Both events come without a settle between them, so the record must handle them in the order
  // reported.
  telephony_.Report(42, kTelephonyCallOffering);
  telephony_.Report(42, kTelephonyCallConnected);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemConnected, State());
  // A new call shakes hands anew.
  PeerStarts(false);
  Exchange();
}

TEST_F(CommModemTest, DialsRedialsAfterAHangUpAndFails) {
  // The text splits at the colon into device 1 and the number 5551234.
  ASSERT_EQ(0, modem_->connect(modem_.get(), "1:5551234"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemDialing, State());
  EXPECT_EQ(kCommStatusConnecting, modem_->status(modem_.get()));
  EXPECT_EQ(std::vector<std::string>{"1 dial"}, telephony_.opens());
  EXPECT_EQ(std::vector<std::string>{"5551234"}, telephony_.dialled());
  // A call offered while dialing is not answered.
  telephony_.Report(7, kTelephonyCallOffering);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(telephony_.answered().empty());

  PeerStarts(true);
  telephony_.Report(7, kTelephonyCallConnected);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemConnected, State());
  Exchange();

  telephony_.Report(7, kTelephonyCallDisconnected);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemRedialing, State());
  // The hang-up alone causes the second dial, with the same number and no new connect.
  EXPECT_EQ((std::vector<std::string>{"5551234", "5551234"}), telephony_.dialled());
  PeerStarts(true);
  telephony_.Report(7, kTelephonyCallConnected);
  ASSERT_TRUE(Settle());
  Exchange();

  // Hung up again, and the redial fails.
  telephony_.FailDials();
  telephony_.Report(7, kTelephonyCallDisconnected);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemFailed, State());
  EXPECT_EQ(kCommStatusOffline, modem_->status(modem_.get()));
  EXPECT_FALSE(telephony_.lineOpen());
}

TEST_F(CommModemTest, ACallWithoutADataChannelFails) {
  telephony_.noChannel_ = true;
  ASSERT_EQ(0, modem_->listen(modem_.get(), "0"));
  ASSERT_TRUE(Settle());
  telephony_.Report(5, kTelephonyCallOffering);
  telephony_.Report(5, kTelephonyCallConnected);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(kCommModemFailed, State());
  EXPECT_FALSE(telephony_.lineOpen());
  // The failed record also refuses to send.
  EXPECT_EQ(kCommNotConnected, modem_->send(modem_.get(), "x", 1, 0));
}

}  // namespace
}  // namespace comm_modem_test
