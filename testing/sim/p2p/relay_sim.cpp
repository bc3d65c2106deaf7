/*
 * Simulates the relay on an ephemeral port of Loopback(1). OnClient takes bind requests (type
 * 0x3001) and data (type 0x3002). A bind whose decrypted ID matches the device gets a Binding with
 * its own device-facing socket, and replies are sent through endpoint_. Data whose head matches a
 * binding is forwarded to the device without its 32-byte head.
 */
#include "testing/sim/p2p/relay_sim.h"

#include <openssl/evp.h>

#include "platform/net/address.h"

namespace sim {
namespace {

// The relay's own reading of the head: little-endian words.
std::uint32_t Word(std::string_view p, std::size_t at) {
  // Reads four bytes starting at `at` as little-endian; the caller guarantees they exist. Bytes 01
  // 02 03 04 give 0x04030201.
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(p[at + static_cast<std::size_t>(i)]);
  return v;
}

void AppendWord(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr std::uint32_t kMagic = 0x5455524Eu;

}  // namespace

// stranger_ and endpoint_ are declared last, so their receive threads start only after every field
// the handlers use is built.
RelaySim::RelaySim(const Key& key, std::string device_id, const sockaddr_in& device)
    : key_(key), device_id_(std::move(device_id)), device_(device),
      stranger_(Loopback(1), 0, [](const sockaddr_in&, std::string_view) {}),
      endpoint_(Loopback(1), 0,
                [this](const sockaddr_in& from, std::string_view d) { OnClient(from, d); }) {}

// Each binding's device-side thread calls endpoint_.Send, so bindings are destroyed (their threads
// joined) here, before endpoint_ is destroyed.
RelaySim::~RelaySim() {
  std::lock_guard guard(lock_);
  bindings_.clear();
}

std::vector<std::string> RelaySim::decrypted_ids() const {
  std::lock_guard guard(lock_);
  return ids_;
}

std::vector<std::string> RelaySim::bind_datagrams() const {
  std::lock_guard guard(lock_);
  return binds_seen_;
}

std::vector<std::string> RelaySim::data_heads() const {
  std::lock_guard guard(lock_);
  return heads_;
}

// Decrypts exactly one 16-byte AES-128-ECB block with key_, without padding; the caller passes 16
// bytes.
std::string RelaySim::Decrypt(std::string_view block) const {
  std::uint8_t out[32] = {};
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key_.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out, &n, reinterpret_cast<const std::uint8_t*>(block.data()), 16);
  EVP_CIPHER_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), 16);
}

void RelaySim::OnClient(const sockaddr_in& from, std::string_view d) {
  // Short or unmarked datagrams vanish without counting as refused.
  if (d.size() < 32 || Word(d, 0) != kMagic) return;
  const std::uint32_t type = Word(d, 4);
  const std::uint32_t nonce = Word(d, 8);
  std::lock_guard guard(lock_);
  if (type == 0x3001) {
    ++bind_requests_;
    binds_seen_.emplace_back(d);
    std::string block = Decrypt(d.substr(12, 16));
    // The plaintext's first word was XORed with the nonce. It is undone here and written back
    // little-endian, and the ID runs to the first NUL (or all 16 bytes).
    const std::uint32_t first = Word(block, 0) ^ nonce;
    for (int i = 0; i < 4; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>((first >> (8 * i)) & 0xFF);
    const std::string id = block.substr(0, block.find('\0'));
    ids_.push_back(id);
    // A mismatch or kSilent still counts the request and logs the ID, but creates no binding and
    // sends no reply.
    if (id != device_id_.substr(0, 16) || mode_ == Mode::kSilent) return;
    auto binding = std::make_unique<Binding>();
    binding->client = from;
    binding->nonce = nonce;
    // From the start value 0x11110000, the first bind gets value1 0x11110000 and value2 0x11110001
    // ^ 0xFFFF = 0x1111FFFE.
    binding->value1 = next_value_++;
    binding->value2 = next_value_++ ^ 0xFFFFu;
    // `b` stays valid after the vector grows, because each Binding is heap-owned.
    Binding* b = binding.get();
    binding->device_side = std::make_unique<UdpEndpoint>(
        Loopback(1), 0, [this, b](const sockaddr_in& source, std::string_view data) {
          if (!platform::net::SameEndpoint(source, device_)) return;
          endpoint_.Send(b->client, data);
        });
    std::string reply;
    AppendWord(&reply, kMagic);
    AppendWord(&reply, 0x4001);
    AppendWord(&reply, 0);
    AppendWord(&reply, b->value1);
    AppendWord(&reply, b->value2);
    reply.append(12, '\0');
    bindings_.push_back(std::move(binding));
    ++binds_;
    (mode_ == Mode::kReplyFromStranger ? stranger_ : endpoint_).Send(from, reply);
    return;
  }
  if (type != 0x3002) return;
  // Logged before validation, so refused heads appear too.
  heads_.emplace_back(d.substr(0, 32));
  for (const auto& b : bindings_) {
    // Value1 at byte 12, value2 at byte 16, the nonce and the sender must all match; the first
    // matching binding wins.
    if (Word(d, 12) == b->value1 && Word(d, 16) == b->value2 && nonce == b->nonce &&
        platform::net::SameEndpoint(from, b->client)) {
      ++forwarded_;
      b->device_side->Send(device_, d.substr(32));
      return;
    }
  }
  ++refused_;
}

}  // namespace sim
