#pragma once
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vt::test {

// Data folders as earlier versions left them: the 32-byte key in protect.key beside the files,
// and blobs "VTPS", version 1, a 24-byte nonce, XChaCha20-Poly1305 under that key itself with
// the magic, the version and the entropy as associated data. Written here from that description,
// apart from the code that reads them.
class OldLayout {
 public:
  explicit OldLayout(std::filesystem::path data_folder) : folder_(std::move(data_folder)) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    randombytes_buf(key_, sizeof key_);
  }

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path key_file() const { return folder_ / "protect.key"; }

  void write_key() const {
    write(key_file(), std::string_view(reinterpret_cast<const char*>(key_), sizeof key_));
  }

  std::string blob(std::string_view entropy, std::string_view plain) const {
    std::string out = "VTPS";
    out.push_back('\x01');
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    randombytes_buf(nonce, sizeof nonce);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    std::string ad = out.substr(0, 5);
    ad.append(entropy);
    std::string cipher(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(cipher.data()), &size,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce, key_);
    return out + cipher;
  }

  void write_file(std::string_view name, std::string_view entropy, std::string_view plain) const {
    write(folder_ / name, blob(entropy, plain));
  }

 private:
  static void write(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path folder_;
  unsigned char key_[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
};

}  // namespace vt::test
