// The test-only recording of transcripts and their changed challenges,
// through zk/transcript.hpp's tap.
#include "zk/testing.hpp"
#include "zk/testing/hooks.hpp"
#include "zk/transcript.hpp"

namespace zuv::zk::testing {

// Keeps every absorbed point or scalar and every squeezed challenge as events, in the order the
// transcript sees them.
struct TranscriptRecording::Tap final : detail::TranscriptTap {
  void absorbed(bool point, std::span<const std::uint8_t, 32> bytes) override {
    TranscriptEvent e{point ? TranscriptEvent::Kind::point : TranscriptEvent::Kind::scalar, {}};
    std::copy(bytes.begin(), bytes.end(), e.bytes.begin());
    events.push_back(e);
  }
  void squeezed(Fp& challenge) override {
    events.push_back(TranscriptEvent{TranscriptEvent::Kind::challenge, challenge.to_bytes()});
  }
  std::vector<TranscriptEvent> events;
  // Declared last, so this tap is hooked only after events exists and is unhooked before events
  // goes.
  const HookScope scope{this};
};

// The tap lives on the heap, so the hooked address stays put even if the recording is moved.
TranscriptRecording::TranscriptRecording() : tap_(std::make_unique<Tap>()) {}

TranscriptRecording::~TranscriptRecording() = default;

const std::vector<TranscriptEvent>& TranscriptRecording::events() const { return tap_->events; }

std::vector<Fp> TranscriptRecording::challenges() const {
  std::vector<Fp> out;
  for (const auto& e : tap_->events)
    if (e.kind == TranscriptEvent::Kind::challenge) out.push_back(*Fp::from_bytes(e.bytes));
  return out;
}

struct ChangedChallenge::Tap final : detail::TranscriptTap {
  Tap(std::size_t index_in, std::function<Fp(const Fp&)> change_in) : index(index_in), change(std::move(change_in)) {}
  void absorbed(bool, std::span<const std::uint8_t, 32>) override {}
  void squeezed(Fp& challenge) override {
    // Counts the draws from zero: with index 2, only the third challenge drawn is replaced by
    // change's result.
    if (drawn++ == index) challenge = change(challenge);
  }
  std::size_t index = 0, drawn = 0;
  std::function<Fp(const Fp&)> change;
  const HookScope scope{this};
};

ChangedChallenge::ChangedChallenge(std::size_t index, std::function<Fp(const Fp&)> change)
    : tap_(std::make_unique<Tap>(index, std::move(change))) {}

ChangedChallenge::~ChangedChallenge() = default;

}  // namespace zuv::zk::testing
