/*
 * Pins the wire format byte by byte and checks how Encode, checksum and Decode treat good, partial
 * and damaged input. Frames are either written out as literal bytes, so a mistake shared by
 * encoder and decoder still shows, or built through frameFor and joined with noise by cat. Decode
 * holds no position of its own: a test that reads on drops the returned discard count from a span
 * and calls it again with the remainder. The tests share no mutable state and can run in any
 * order.
 */
#include "internal/re300/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace re300 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A refused payload is reported with EXPECT, since gtest's ASSERT macros can't be used in a
// function that returns a value; the caller then goes on with an empty frame.
Bytes frameFor(const Bytes& payload) {
  auto f = Encode(payload);
  EXPECT_TRUE(f.has_value());
  return f ? *f : Bytes{};
}

TEST(FrameConstants, Values) {
  EXPECT_EQ(Start, 0xD5);
  EXPECT_EQ(Version, 3);
  EXPECT_EQ(headerLen, 4u);
  EXPECT_EQ(checksumLen, 2u);
  EXPECT_EQ(overhead, 6u);
  EXPECT_EQ(MaxPayloadLen, 4096u);
}

TEST(Checksum, SumsBytesModulo65536) {
  EXPECT_EQ(checksum({}), 0);
  // 300 * 255 = 76500, and 76500 - 65536 = 10964 = 0x2AD4, so this input passes the 16-bit limit
  // once.
  EXPECT_EQ(checksum(Bytes(300, 0xFF)), 0x2AD4);
  EXPECT_EQ(checksum(Bytes{0x08, 0x43, 0x18, 0x01, 0x22, 0x00, 0x28, 0x01, 0x30, 0x00}), 0xDF);
}

TEST(Encode, StatusRequestWorkedExample) {
  const Bytes envelope{0x08, 0x43, 0x18, 0x01, 0x22, 0x00, 0x28, 0x01, 0x30, 0x00};
  EXPECT_EQ(frameFor(envelope), (Bytes{0xD5, 0x03, 0x00, 0x0A, 0x08, 0x43, 0x18, 0x01, 0x22, 0x00,
                                       0x28, 0x01, 0x30, 0x00, 0x00, 0xDF}));
}

TEST(Encode, Sizes) {
  EXPECT_EQ(frameFor({}), (Bytes{0xD5, 0x03, 0x00, 0x00, 0x00, 0x00}));

  const Bytes big = frameFor(Bytes(4096, 0x01));
  ASSERT_EQ(big.size(), 4102u);
  EXPECT_EQ(big[2], 0x10);
  EXPECT_EQ(big[3], 0x00);
  EXPECT_EQ(big[4100], 0x10);  // 4096 ones sum to 0x1000
  EXPECT_EQ(big[4101], 0x00);

  // One byte above the inclusive limit. Encode compares the full size before narrowing it to the
  // 16-bit length field.
  auto tooBig = Encode(Bytes(4097, 0));
  ASSERT_FALSE(tooBig.has_value());
  const auto* le = base::errorAs<LengthError>(tooBig.error());
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(le->Len, 4097);
  EXPECT_EQ(tooBig.error().text(), "re300: implausible payload length 4097 (max 4096)");
}

struct DecodeCase {
  std::string name;
  Bytes buf;
  std::size_t discard;
  base::Error sentinel;  // ErrNoFrame, ErrShortBuffer or none
};

TEST(Decode, NeedsMoreInput) {
  // With ErrNoFrame everything is discarded except a final 0xD5, which may begin a header: {0x00,
  // 0xD5} drops 1 of 2 bytes. With ErrShortBuffer only the bytes before the header go, so the
  // partial frame stays in the buffer for the next call.
  const std::vector<DecodeCase> cases = {
      {"empty", {}, 0, ErrNoFrame},
      {"lone start byte", {0xD5}, 0, ErrNoFrame},
      {"noise then start byte", {0x00, 0xD5}, 1, ErrNoFrame},
      {"two start bytes", {0xD5, 0xD5}, 1, ErrNoFrame},
      {"one noise byte", {0x42}, 1, ErrNoFrame},
      {"start byte with wrong version", {0xD5, 0x04, 0x00, 0x00, 0x00, 0x00}, 6, ErrNoFrame},
      {"version byte alone", {0x03, 0x00, 0x03}, 3, ErrNoFrame},
      {"bare header pair", {0xD5, 0x03}, 0, ErrShortBuffer},
      {"length field incomplete", {0x11, 0xD5, 0x03, 0x00}, 1, ErrShortBuffer},
      {"payload incomplete", {0x11, 0x22, 0xD5, 0x03, 0x00, 0x02, 0xAA}, 2, ErrShortBuffer},
      {"checksum incomplete", {0xD5, 0x03, 0x00, 0x01, 0xAA, 0x00}, 0, ErrShortBuffer},
      {"start byte repeated before header", {0xD5, 0xD5, 0x03, 0x00}, 1, ErrShortBuffer},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeResult d = Decode(c.buf);
    EXPECT_EQ(d.err, c.sentinel) << d.err.text();
    EXPECT_EQ(d.discard, c.discard);
    EXPECT_TRUE(d.payload.empty());
  }
}

TEST(Decode, SentinelTexts) {
  EXPECT_EQ(ErrNoFrame.text(), "re300: no frame found");
  EXPECT_EQ(ErrShortBuffer.text(), "re300: incomplete frame");
  EXPECT_NE(ErrNoFrame, ErrShortBuffer);
}

TEST(Decode, ValidFrames) {
  // A frame without payload is valid, so callers must test err, not an empty payload, to tell
  // success from failure.
  DecodeResult empty = Decode(Bytes{0xD5, 0x03, 0x00, 0x00, 0x00, 0x00});
  EXPECT_FALSE(empty.err);
  EXPECT_TRUE(empty.payload.empty());
  EXPECT_EQ(empty.discard, 6u);

  const Bytes payload{0x01, 0xD5, 0x03, 0xFF};  // header bytes inside a payload need no escaping
  // The 0xD5 in the noise is followed by 0x77, so it is no header. Decoding stops after the first
  // frame: 3 noise bytes + 4 payload bytes + 6 overhead = 13 discarded, and the second frame is
  // left alone.
  const Bytes buf = cat({{0x00, 0xD5, 0x77}, frameFor(payload), frameFor({0x09})});
  DecodeResult d = Decode(buf);
  ASSERT_FALSE(d.err) << d.err.text();
  EXPECT_EQ(d.payload, payload);
  EXPECT_EQ(d.discard, 3u + payload.size() + 6u);  // the noise goes with the frame
}

TEST(Decode, MaximumLengthAccepted) {
  const Bytes payload(4096, 0xFF);
  DecodeResult d = Decode(frameFor(payload));
  ASSERT_FALSE(d.err) << d.err.text();
  EXPECT_EQ(d.payload, payload);
  EXPECT_EQ(d.discard, 4102u);
}

TEST(Decode, ChecksumWrapsModulo65536) {
  const Bytes payload(300, 0xFF);  // sums to 76500
  // The length 0x012C is 300, and the trailing 0x2AD4 is 76500 modulo 65536.
  Bytes frame = cat({{0xD5, 0x03, 0x01, 0x2C}, payload, {0x2A, 0xD4}});
  DecodeResult d = Decode(frame);
  ASSERT_FALSE(d.err) << d.err.text();
  EXPECT_EQ(d.payload, payload);
}

TEST(Decode, ImplausibleLengthRejectedAtOnce) {
  // The length field 0x1001 is 4097. Only the header has arrived, yet the result is LengthError
  // and not ErrShortBuffer, because the limit is checked before completeness; otherwise a corrupt
  // length would make the reader wait for thousands of bytes.
  DecodeResult d = Decode(Bytes{0x00, 0x00, 0xD5, 0x03, 0x10, 0x01});
  const auto* le = base::errorAs<LengthError>(d.err);
  ASSERT_NE(le, nullptr) << d.err.text();
  EXPECT_EQ(le->Len, 4097);
  EXPECT_EQ(d.err.text(), "re300: implausible payload length 4097 (max 4096)");
  EXPECT_EQ(d.discard, 4u);
  EXPECT_TRUE(d.payload.empty());
}

TEST(Decode, ChecksumMismatch) {
  // A frame claiming 0x0001 over a payload summing to 223.
  const Bytes bad{0x7E, 0xD5, 0x03, 0x00, 0x02, 0x70, 0x6F, 0x00, 0x01};
  DecodeResult d = Decode(bad);
  const auto* ce = base::errorAs<ChecksumError>(d.err);
  ASSERT_NE(ce, nullptr) << d.err.text();
  EXPECT_EQ(ce->Want, 0x0001);
  EXPECT_EQ(ce->Got, 0x00DF);
  EXPECT_EQ(d.err.text(), "re300: checksum mismatch (frame says 0x0001, data sums to 0x00df)");
  // One noise byte plus the two header bytes; the rest of the refused frame stays to be searched.
  EXPECT_EQ(d.discard, 3u);
  EXPECT_TRUE(d.payload.empty());

  // The format's width of 6 counts the 0x prefix, so a zero sum still prints four digits.
  ChecksumError wide(0xABCD, 0x0000);
  EXPECT_EQ(wide.text(), "re300: checksum mismatch (frame says 0xabcd, data sums to 0x0000)");
}

// A rejected header is skipped by two bytes only: a valid frame that follows
// it, or starts inside its claimed bytes, is found on the next call.
TEST(Decode, ResumesAfterRejectedHeader) {
  const Bytes good = frameFor({0x42, 0x43});
  struct Case {
    std::string name;
    Bytes buf;
  };
  // In the second case the claimed 4 payload bytes are the good frame's own header, summing to
  // 0x00DA, and its payload 0x4243 is read as the checksum. Dropping the whole claimed frame would
  // lose the good one.
  const std::vector<Case> cases = {
      {"bad checksum then frame", cat({{0xD5, 0x03, 0x00, 0x01, 0x10, 0x00, 0x11}, good})},
      {"frame inside a bad frame's claimed length", cat({{0xD5, 0x03, 0x00, 0x04}, good})},
      {"frame after an implausible length", cat({{0xD5, 0x03, 0xFF, 0xFF}, good})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const std::uint8_t> rest(c.buf);
    DecodeResult first = Decode(rest);
    ASSERT_TRUE(first.err);
    EXPECT_NE(first.err, ErrNoFrame);
    EXPECT_NE(first.err, ErrShortBuffer);
    EXPECT_EQ(first.discard, 2u);
    rest = rest.subspan(first.discard);
    DecodeResult second = Decode(rest);
    ASSERT_FALSE(second.err) << second.err.text();
    EXPECT_EQ(second.payload, (Bytes{0x42, 0x43}));
    // The remains of the rejected frame count as noise before the good frame, which ends the
    // buffer, so everything left is consumed.
    EXPECT_EQ(second.discard, rest.size());
  }
}

TEST(Decode, DoesNotChangeBufferAndCopiesPayload) {
  Bytes buf = frameFor({1, 2, 3});
  const Bytes before = buf;
  DecodeResult d = Decode(buf);
  EXPECT_EQ(buf, before);
  // Index 4 is the first payload byte, just after the header; a payload that merely viewed the
  // buffer would now start with 0x99.
  buf[4] = 0x99;
  EXPECT_EQ(d.payload, (Bytes{1, 2, 3}));
}

TEST(Decode, SeveralFramesYieldedInOrder) {
  const Bytes buf = cat({frameFor({1}), frameFor({}), frameFor({2, 3})});
  std::span<const std::uint8_t> rest(buf);
  std::vector<Bytes> got;
  while (true) {
    DecodeResult d = Decode(rest);
    // The discard applies on errors too, so it comes before the check. Each decoded frame removes
    // at least 6 bytes, and the emptied span finally gives ErrNoFrame, which ends the loop.
    rest = rest.subspan(d.discard);
    if (d.err) {
      EXPECT_EQ(d.err, ErrNoFrame);
      break;
    }
    got.push_back(d.payload);
  }
  EXPECT_EQ(got, (std::vector<Bytes>{{1}, {}, {2, 3}}));
  EXPECT_TRUE(rest.empty());
}

TEST(FrameErrors, RecognisedThroughWraps) {
  // Callers may add context to an error at several levels, so both the sentinels and the typed
  // errors must be found beneath it.
  base::Error wrapped = base::wrap(base::wrap(ErrShortBuffer, "inner"), "outer");
  EXPECT_TRUE(base::errorIs(wrapped, ErrShortBuffer));
  EXPECT_FALSE(base::errorIs(wrapped, ErrNoFrame));
  base::Error len = base::wrap(base::makeError<LengthError>(5000), "frame PID 1");
  ASSERT_NE(base::errorAs<LengthError>(len), nullptr);
  EXPECT_EQ(base::errorAs<LengthError>(len)->Len, 5000);
  EXPECT_EQ(base::errorAs<ChecksumError>(len), nullptr);
}

}  // namespace
}  // namespace re300
