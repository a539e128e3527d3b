// SHA-256 digests in lower-case hex, through qpdf's crypto provider: of a
// stream's bytes as the file stores them, of a file written.
#ifndef PDFI_TOOLS_SHA256_H
#define PDFI_TOOLS_SHA256_H

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <string>

// The 32 bytes of the digest, and the same in hex.
std::string sha256_digest(const unsigned char *data, std::size_t size);
std::string sha256_hex(const unsigned char *data, std::size_t size);
inline std::string sha256_hex(const std::string &bytes)
{
    return sha256_hex(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// The digest of the file at path; false when it cannot be read.
bool sha256_file(const std::string &path, std::string *hex);

// The digest of stream's bytes as the file stores them (no filter
// undone), read a block at a time, and their count; false when they
// cannot be read.
bool stream_sha256(QPDFObjectHandle stream, std::string *hex, unsigned long long *bytes);

#endif
