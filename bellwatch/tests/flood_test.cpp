// The real receiver ("bellwatch /S" on a port of the test's own, on Qt's
// offscreen platform) under a flood of connections from a peer on
// 127.0.0.1, beside a real sender: every record whose send succeeded is
// taken, counted by the forward file "C:\User_Pass.Dat" with forwarding on,
// and standard error stays short. Each flood is bounded in connections and
// in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flood_peers.h"

namespace {

using namespace std::chrono_literals;
using bellwatch::AlarmFields;
using bwflood::address_of;
using bwflood::record_of;
using bwflood::send_whole;

class BellwatchFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    rx_ = std::make_unique<bwflood::ReceiverChild>(root_.path());
    ASSERT_TRUE(rx_->ok()) << rx_->errors();
    limit_ = rx_->limit();
    ASSERT_GE(limit_, 64u);
  }
  void TearDown() override { rx_.reset(); }

  plat::net::Socket connect_one() { return rx_->connect_one(); }
  std::set<std::string> taken() const { return rx_->taken(); }
  bool all_taken(const std::vector<int>& want) const { return rx_->all_taken(want); }
  size_t error_lines() const { return rx_->error_lines(); }

  vqltest::TempRoot root_;
  std::unique_ptr<bwflood::ReceiverChild> rx_;
  size_t limit_ = 0;
};

// A sender keeps one connection and sends a record every half second; a peer
// holds more connections than the limit, each trickling a garbage byte every
// half second and opening again whatever the receiver closes. The sender's
// connection is never closed: every send succeeds and every record is taken.
TEST_F(BellwatchFlood, ASenderThatKeepsItsConnectionHasEveryRecordTakenBesideAPeerHoldingMoreThanTheLimit) {
  const size_t held = limit_ + 64;
  std::atomic<bool> stop{false}, ready{false};
  std::atomic<uint64_t> opened{0};
  std::thread peer([&] {
    std::vector<plat::net::Socket> conns(held);
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!stop && std::chrono::steady_clock::now() < end && opened < 200000) {
      for (auto& c : conns) {
        if (!c.valid()) {
          c = connect_one();
          ++opened;
        }
        if (c.valid() && c.send("x", 1) != 1) c.abort();
      }
      ready = true;
      std::this_thread::sleep_for(500ms);
    }
    for (auto& c : conns) c.abort();
  });
  while (!ready) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);

  auto keeper = connect_one();
  ASSERT_TRUE(keeper.valid());
  std::vector<int> sent;
  for (int n = 0; n < 16; ++n) {
    ASSERT_TRUE(send_whole(keeper, record_of(n))) << "record " << n << ": " << keeper.last_error();
    sent.push_back(n);
    std::this_thread::sleep_for(500ms);
  }
  const bool all = all_taken(sent);
  stop = true;
  peer.join();
  EXPECT_TRUE(all);
  EXPECT_GT(opened.load(), held);
  // Still open: nothing ended it.
  keeper.set_nonblocking(true);
  char b[8];
  EXPECT_TRUE(keeper.recv(b, sizeof b) < 0 && keeper.last_error() == plat::net::WSAEWOULDBLOCK);
  EXPECT_LT(error_lines(), 300u) << rx_->errors().substr(0, 4000);
}

// A sender connects, sends one record and closes, four times a second; a peer
// opens connections as fast as it can, each sending one byte. Every record
// whose send succeeded is taken; a record the receiver could not take fails
// at the sender's connect or send.
TEST_F(BellwatchFlood, ASenderThatConnectsPerRecordLosesNothingBesideAPeerOpeningConnectionsAsFastAsItCan) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> opened{0};
  std::thread peer([&] {
    std::vector<plat::net::Socket> ring(512);
    size_t next = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!stop && std::chrono::steady_clock::now() < end && opened < 300000) {
      auto c = connect_one();
      ++opened;
      if (!c.valid()) continue;
      c.send("x", 1);
      ring[next].abort();
      ring[next] = std::move(c);
      next = (next + 1) % ring.size();
    }
    for (auto& c : ring) c.abort();
  });
  std::this_thread::sleep_for(1s);
  std::vector<int> sent;
  int refused = 0;
  for (int n = 0; n < 40; ++n) {
    auto s = connect_one();
    if (s.valid() && send_whole(s, record_of(n))) {
      sent.push_back(n);
      s.shutdown_send();
    } else {
      ++refused;
    }
    s.close();
    std::this_thread::sleep_for(250ms);
  }
  const bool all = all_taken(sent);
  stop = true;
  peer.join();
  EXPECT_TRUE(all) << "lost after a successful send:" << rx_->missing(sent);
  EXPECT_EQ(sent.size() + size_t(refused), 40u);
  EXPECT_FALSE(sent.empty());
  EXPECT_GT(opened.load(), limit_);
  EXPECT_LT(error_lines(), 300u) << rx_->errors().substr(0, 4000);
}

// Three peers at once: one opens connections that say nothing as fast as it
// can, one holds as many connections as the limit, each with a record of a
// code that is ignored, and one
// sends records whose address is no dotted IPv4 address as fast as it can.
// Beside them a careful sender connects per record, sends it, ends its
// sending and reads until the receiver ends the connection. Every record
// whose send succeeded is taken, and every such connection ends in order,
// never with a reset; standard error stays under 100 lines a minute.
TEST_F(BellwatchFlood, ACarefulSenderBesideAFloodIgnoredRecordsAndGarbageHasEveryRecordTakenAndEndedInOrder) {
  const auto began = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false}, holding{false};
  std::atomic<uint64_t> opened{0}, garbage_sent{0};
  AlarmFields ignored;
  ignored.code = 1;
  const auto ignored_packet = bellwatch::make_alarm_packet(ignored);
  const std::string ignored_record(ignored_packet.begin(), ignored_packet.end());
  std::thread holder([&] {
    std::vector<plat::net::Socket> conns;
    for (size_t i = 0; i < limit_ && !stop; ++i) {
      conns.push_back(connect_one());
      if (conns.back().valid()) send_whole(conns.back(), ignored_record);
      holding = i + 1 >= limit_ / 2;
    }
    holding = true;
    while (!stop) std::this_thread::sleep_for(50ms);
    for (auto& c : conns) c.abort();
  });
  std::thread flood([&] {
    std::vector<plat::net::Socket> ring(256);
    size_t next = 0;
    while (!stop && opened < 300000) {
      auto c = connect_one();
      ++opened;
      if (!c.valid()) continue;
      ring[next].abort();
      ring[next] = std::move(c);
      next = (next + 1) % ring.size();
    }
    for (auto& c : ring) c.abort();
  });
  std::thread garbage([&] {
    AlarmFields f;
    f.address = "recorder-7";
    const auto p = bellwatch::make_alarm_packet(f);
    std::string many;
    for (int i = 0; i < 64; ++i) many.append(p.begin(), p.end());
    auto c = connect_one();
    while (!stop && c.valid() && garbage_sent < 200000 && send_whole(c, many)) garbage_sent += 64;
    c.close();
  });
  while (!holding) std::this_thread::sleep_for(10ms);

  std::vector<int> sent, reset, unended;
  int refused = 0;
  for (int n = 0; n < 12; ++n) {
    auto s = connect_one();
    if (!s.valid() || !send_whole(s, record_of(n))) {
      ++refused;
      continue;
    }
    sent.push_back(n);
    s.shutdown_send();
    s.set_receive_timeout(120000);
    char b[8];
    const int r = s.recv(b, sizeof b);
    if (r < 0 && s.last_error() == plat::net::WSAECONNRESET) reset.push_back(n);
    else if (r != 0) unended.push_back(n);
  }
  const bool all = all_taken(sent);
  stop = true;
  holder.join();
  flood.join();
  garbage.join();
  EXPECT_TRUE(all) << "lost after a successful send:" << rx_->missing(sent);
  EXPECT_EQ(sent.size() + size_t(refused), 12u);
  EXPECT_FALSE(sent.empty());
  EXPECT_EQ(reset, std::vector<int>{}) << "reset after the record was sent";
  EXPECT_EQ(unended, std::vector<int>{}) << "not ended by the receiver";
  EXPECT_GT(opened.load(), limit_);
  EXPECT_GT(garbage_sent.load(), 0u);
  const auto minutes = 1 + std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LT(error_lines(), 100u * size_t(minutes)) << rx_->errors().substr(0, 4000);
}

// 200 careful senders beside 4,000 connections that say nothing (opened
// again whenever the receiver ends one) and a storm of connections opened and
// dropped: every sender's record is taken and its connection ended in order,
// the idle connections giving way. The time each took is the flood
// benchmark's figure; here the bound is generous.
TEST_F(BellwatchFlood, CarefulSendersBesideThousandsOfIdleConnectionsAndAChurnStormAreEachTaken) {
  // The idle ones within what this process may hold beside the senders.
  const size_t idle_count = std::min<uint64_t>(4000, rx_->descriptors() > 1000 ? rx_->descriptors() - 600 : 400);
  ASSERT_GT(idle_count, limit_);
  bwflood::IdleFlood idle(*rx_, idle_count);
  while (!idle.holding()) std::this_thread::sleep_for(10ms);
  bwflood::ChurnStorm churn(*rx_, 2000000);
  constexpr int kSenders = 200, kThreads = 8;
  std::vector<bwflood::CarefulSend> results(kSenders);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int n = t; n < kSenders; n += kThreads) results[size_t(n)] = bwflood::careful_send(*rx_, n, 120s);
    });
  for (auto& t : senders) t.join();
  churn.stop();
  idle.stop();
  std::vector<int> sent, unended;
  double longest = 0;
  int tries = 0;
  for (int n = 0; n < kSenders; ++n) {
    sent.push_back(n);
    if (!results[size_t(n)].ended_in_order) unended.push_back(n);
    longest = std::max(longest, results[size_t(n)].seconds);
    tries += results[size_t(n)].tries;
  }
  EXPECT_EQ(unended, std::vector<int>{}) << "not taken and ended in order";
  EXPECT_TRUE(all_taken(sent)) << "not taken:" << rx_->missing(sent);
  EXPECT_GT(idle.opened(), idle_count);
  EXPECT_GT(churn.opened(), limit_);
  std::printf("%d careful senders: the longest took %.2f s, %d connections in all; idle opened %llu, churn %llu\n",
              kSenders, longest, tries, (unsigned long long)idle.opened(), (unsigned long long)churn.opened());
  EXPECT_LT(error_lines(), 300u) << rx_->errors().substr(0, 4000);
}

}  // namespace
