// Both ends of a splice from a Watched source, played by the test: in memory, or sockets
// (where the bytes move inside the kernel on Linux).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/eventually_test.h"
#include "base/fakestream_test.h"
#include "base/stream.h"

namespace halvorn::base::testing {

inline bool eventually(const std::function<bool()>& done) {
  return Eventually(done, std::chrono::seconds(10), std::chrono::milliseconds(2));
}

inline std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);
  return s;
}

// A Watched source and a destination, with the far ends the test plays: in memory, or sockets.
// The destination sends nothing, so a splice's other direction ends at once.
class Ends {
 public:
  explicit Ends(bool sockets) : sockets_(sockets) {
    if (sockets) {
      auto s = ConnPair().value();
      auto d = ConnPair().value();
      srcPeer_ = std::move(s.first);
      dstPeer_ = std::move(d.second);
      source = Watch(StreamOf(std::move(s.second)));
      dest = StreamOf(std::move(d.first));
      dstPeer_.ShutdownWrite();
    } else {
      srcFake_ = new FakeStream;
      source = Watch(std::unique_ptr<Stream>(srcFake_));
      auto* d = new FakeStream;
      dstFake_ = d;
      dest.reset(d);
      d->end();
    }
  }

  void send(const std::string& bytes) {
    if (sockets_) {
      ASSERT_TRUE(srcPeer_.Write(bytes));
    } else {
      srcFake_->feed(bytes);
    }
  }
  void endSource() {
    if (sockets_) {
      srcPeer_.ShutdownWrite();
    } else {
      srcFake_->end();
    }
  }
  // The source fails: its socket is reset (its peer goes with bytes the source sent it still
  // unread), or its reads fail.
  void failSource() {
    if (sockets_) {
      srcPeer_.Close();
    } else {
      srcFake_->end(Error("connection reset"));
    }
  }
  // The destination takes no more bytes: its socket is shut down, or its writes fail.
  void refuse() {
    if (sockets_) {
      (void)dest->Close();
    } else {
      dstFake_->script({{SIZE_MAX, true}});
    }
  }
  // The next `n` bytes that reach the destination (waiting for them).
  std::string arrivedNext(size_t n) {
    if (!sockets_) {
      EXPECT_TRUE(eventually([&] { return dstFake_->written().size() >= taken_ + n; }));
      std::string got = dstFake_->written().substr(taken_, n);
      taken_ += n;
      return got;
    }
    std::string got(n, '\0');
    EXPECT_TRUE(dstPeer_.ReadFull(got));
    return got;
  }
  // What else reached the destination up to its write side's close (waiting for that).
  std::string arrived() {
    if (!sockets_) {
      EXPECT_TRUE(eventually([&] { return dstFake_->writeCloses() > 0; }));
      return dstFake_->written().substr(taken_);
    }
    std::string got;
    std::vector<char> buf(70000);
    while (true) {
      auto n = dstPeer_.Read(buf);
      if (!n || *n == 0) break;
      got.append(buf.data(), *n);
    }
    return got;
  }

  std::shared_ptr<Watched> source;
  std::unique_ptr<Stream> dest;

 private:
  bool sockets_;
  FakeStream* srcFake_ = nullptr;
  FakeStream* dstFake_ = nullptr;
  size_t taken_ = 0;  // of what the fake destination got
  Conn srcPeer_, dstPeer_;
};

struct Row {
  const char* name;
  bool sockets;
};
inline const Row kRows[] = {{"in memory", false}, {"between sockets", true}};

// A source that fails after sending "first": the splice ends, and the failure, not a clean end,
// is what the source reads afterwards. A socket's failure is a reset, whose form is the
// platform's (on Linux the kernel copy meets it).
inline void expectSourceFailureEndsSplice(bool sockets) {
  Ends e(sockets);
  ASSERT_TRUE(e.source->Write("unread"));
  std::thread splice([&] { Splice(*e.source, *e.dest); });
  e.send("first");
  EXPECT_EQ(e.arrivedNext(5), "first");
  e.failSource();
  EXPECT_EQ(e.arrived(), "") << "then the destination's write side closed";
  splice.join();
  EXPECT_TRUE(e.source->PeerClosed());
  char buf[8];
  EXPECT_FALSE(e.source->Read(buf)) << "the failure, not a clean end";
}

}  // namespace halvorn::base::testing
