/*
 * Hashes a buffer, a file or a stream's stored bytes with SHA-256. Each digest has its own object
 * from QPDFCryptoProvider and keeps one order: SHA2_init(256), the updates, SHA2_finalize, then
 * SHA2_digest, whose raw bytes hex_of() spells out. Streams get there through HashPipeline, which
 * qpdf writes their data to in pieces.
 */
#include "sha256.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFCryptoProvider.hh>

#include <fstream>
#include <vector>

#include "hex.h"

std::string sha256_digest(const unsigned char *data, std::size_t size)
{
    auto sha = QPDFCryptoProvider::getImpl();
    sha->SHA2_init(256);
    if (size != 0)
        sha->SHA2_update(data, size);
    sha->SHA2_finalize();
    return sha->SHA2_digest();
}

std::string sha256_hex(const unsigned char *data, std::size_t size)
{
    return hex_of(sha256_digest(data, size));
}

bool sha256_file(const std::string &path, std::string *hex)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    auto sha = QPDFCryptoProvider::getImpl();
    sha->SHA2_init(256);
    std::vector<char> block(1 << 16);
    while (file) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(file.gcount());
        // A file of exactly 65536 bytes fills the first read without reaching the end, so a second
        // read gives 0 bytes.
        if (got != 0)
            sha->SHA2_update(reinterpret_cast<const unsigned char *>(block.data()), got);
    }
    // The end of the file stops the loop too, by eofbit and failbit; only badbit tells of a read
    // error.
    if (file.bad())
        return false;
    sha->SHA2_finalize();
    *hex = hex_of(sha->SHA2_digest());
    return true;
}

namespace {

// Digests what passes through it.
class HashPipeline : public Pipeline {
public:
    HashPipeline() : Pipeline("sha256", nullptr), sha_(QPDFCryptoProvider::getImpl()) { sha_->SHA2_init(256); }
    void write(unsigned char const *data, size_t length) override
    {
        if (length != 0)
            sha_->SHA2_update(data, length);
        bytes_ += length;
    }
    // Nothing is closed here: hex() finalizes the digest, so it is called once, after the last
    // write.
    void finish() override {}
    std::string hex()
    {
        sha_->SHA2_finalize();
        return hex_of(sha_->SHA2_digest());
    }
    unsigned long long bytes() const { return bytes_; }

private:
    std::shared_ptr<QPDFCryptoImpl> sha_;
    unsigned long long bytes_ = 0;
};

} // namespace

bool stream_sha256(QPDFObjectHandle stream, std::string *hex, unsigned long long *bytes)
{
    try {
        HashPipeline pipe;
        bool filtered = false;
        if (!stream.pipeStreamData(&pipe, &filtered, 0, qpdf_dl_none, true))
            return false;
        *hex = pipe.hex();
        *bytes = pipe.bytes();
        return true;
    } catch (std::exception &) {
        return false;
    }
}
