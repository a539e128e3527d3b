// The filter chain against qpdf's own filters over generated streams: every
// filter and chain the tool decodes, with predictors of every kind, whole
// and damaged (cut, a byte changed, garbage at the end), in streams qpdf
// holds in memory and in streams read from a file.  Whole data decodes to
// qpdf's bytes and complaint; damaged data fails where qpdf's does, with
// qpdf's message for data in memory, and brings back at least the bytes
// qpdf did, the same ones (a predictor's last, zero-padded row aside).
#include <gtest/gtest.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoded_stream.h"
#include "row_decoder.h"

namespace {

using Bytes = std::string;

// The encoder must already write into buffer. Finishing comes before the buffer is read, because
// encoders hold back data until then and Pl_Buffer gives its contents only once finished.
Bytes through(Pipeline &encoder, Pl_Buffer &buffer, const Bytes &in)
{
    encoder.write(reinterpret_cast<const unsigned char *>(in.data()), in.size());
    encoder.finish();
    auto out = buffer.getBufferSharedPointer();
    return Bytes(reinterpret_cast<const char *>(out->getBuffer()), out->getSize());
}

Bytes flate(const Bytes &in)
{
    Pl_Buffer buffer("flate");
    Pl_Flate encoder("flate", &buffer, Pl_Flate::a_deflate);
    return through(encoder, buffer, in);
}

Bytes run_length(const Bytes &in)
{
    Pl_Buffer buffer("rle");
    Pl_RunLength encoder("rle", &buffer, Pl_RunLength::a_encode);
    return through(encoder, buffer, in);
}

// Writes a space after every seventh byte, so that a decoder also has to skip white space between
// digits, and closes with the end mark.
Bytes ascii_hex(const Bytes &in)
{
    static const char digits[] = "0123456789abcdef";
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
        if (i % 7 == 6)
            out += ' ';
    }
    return out + '>';
}

Bytes ascii85(const Bytes &in)
{
    Bytes out;
    std::size_t i = 0;
    // Writes the first chars characters of a group. The remainders come out lowest digit first, so
    // g is filled from its end: 0x4D616E20 gives 24, 73, 80, 78, 61, which with 33 added is 9jqo^.
    auto group = [&](uint32_t value, std::size_t chars) {
        char g[5];
        for (int k = 4; k >= 0; --k) {
            g[k] = static_cast<char>(33 + value % 85);
            value /= 85;
        }
        out.append(g, chars);
    };
    for (; i + 4 <= in.size(); i += 4) {
        uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k)
            value = value << 8 | static_cast<unsigned char>(in[i + k]);
        // The short form stands for four zero bytes, so it is used for whole groups only; a
        // shorter tail of zeros is written out by group().
        if (value == 0)
            out += 'z';
        else
            group(value, 5);
        // True at i = 28, 60 and so on: a line break after every eighth group, for the decoder to
        // skip.
        if (i % 32 == 28)
            out += '\n';
    }
    if (i < in.size()) {
        uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k)
            value = value << 8 | (i + k < in.size() ? static_cast<unsigned char>(in[i + k]) : 0u);
        // A tail of n bytes is padded with zeros to four and written as n + 1 characters, so one
        // byte left over gives two. The count of characters tells the decoder how many bytes are
        // real.
        group(value, in.size() - i + 1);
    }
    return out + "~>";
}

// LZW as PDF writes it: 9 to 12 bits, a clear code before the table fills.
Bytes lzw(const Bytes &in, bool early)
{
    // Holds only strings of two bytes or more; a single byte is its own code. New codes start at
    // 258 because 256 is the clear code and 257 the end of data.
    std::map<Bytes, uint32_t> table;
    uint32_t next = 258, size = 9, bits = 0;
    uint64_t acc = 0;
    Bytes out;
    // Appends a code at the current width, high bits first. Only the low bits of acc counted by
    // bits are still to be written; older ones stay above them and are masked off or shifted out.
    auto put = [&](uint32_t code) {
        acc = acc << size | code;
        bits += size;
        while (bits >= 8) {
            out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    };
    // The lookup does not add entries by accident: w grows past one byte only when the table
    // already holds the longer string.
    auto code_of = [&](const Bytes &w) { return w.size() == 1 ? static_cast<unsigned char>(w[0]) : table[w]; };
    put(256);
    Bytes w;
    for (const char c : in) {
        const Bytes wc = w + c;
        if (w.empty() || table.count(wc) != 0) {
            w = wc;
            continue;
        }
        put(code_of(w));
        table[wc] = next++;
        // Checked after next has moved on. With early set, the width goes from 9 to 10 bits once
        // code 511 is assigned (next is 512); without it, one entry later (next is 513).
        if (next + (early ? 1 : 0) > (1u << size) && size < 12)
            ++size;
        // The clear code goes out at the old width, before size returns to 9, since the decoder
        // changes width only after reading it. Clearing here keeps all codes within 12 bits.
        if (next >= 4093) {
            put(256);
            table.clear();
            next = 258;
            size = 9;
        }
        // The byte that ended the match is not yet coded; it starts the next string, also after a
        // clear.
        w = Bytes(1, c);
    }
    if (!w.empty())
        put(code_of(w));
    put(257);
    // The bits left over fill the top of a last byte, with zeros below them.
    if (bits != 0)
        out += static_cast<char>((acc << (8 - bits)) & 0xFF);
    return out;
}

// Each row behind a PNG tag, the tags in turn; the predictor number does
// not decide how rows are read, the tags do.
Bytes png_predict(const Bytes &plain, std::size_t rowBytes, std::size_t pixelBytes)
{
    Bytes out;
    for (std::size_t r = 0; r * rowBytes < plain.size(); ++r) {
        // The first row has tag 0, and six rows or more go through every value.
        const int tag = static_cast<int>(r % 6);   // 5: not a tag, the row as it stands
        out += static_cast<char>(tag);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // Neighbours are read from the plain bytes, not the predicted ones, because a decoder
            // has already restored them when it needs them. Positions past the end of the data
            // count as zero.
            auto at = [&](std::size_t row, std::size_t col) {
                const std::size_t k = row * rowBytes + col;
                return k < plain.size() ? static_cast<unsigned char>(plain[k]) : 0;
            };
            // a is the same byte of the pixel to the left, b the one above and c the one above
            // left. Each is zero where it would lie outside the picture.
            const int x = at(r, i), a = i >= pixelBytes ? at(r, i - pixelBytes) : 0, b = r != 0 ? at(r - 1, i) : 0,
                      c = r != 0 && i >= pixelBytes ? at(r - 1, i - pixelBytes) : 0;
            // The Paeth choice for tag 4: the neighbour nearest to a + b - c, ties going to a,
            // then b. With a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b
            // is taken.
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predicted = tag == 1   ? a
                                  : tag == 2 ? b
                                  : tag == 3 ? (a + b) / 2
                                  : tag == 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)
                                             : 0;
            // The difference is kept modulo 256: 3 less 250 is stored as 9, and 9 + 250 wraps back
            // to 3.
            out += static_cast<char>(x - predicted);
        }
    }
    return out;
}

// What qpdf's filters hand on, byte by byte as they write.
class Collect : public Pipeline {
public:
    // The end of a pipeline, with no next stage. Bytes go straight into the caller's string, so
    // those written before a filter throws are kept; the string must outlive the sink.
    explicit Collect(Bytes *out) : Pipeline("collect", nullptr), out_(out) {}
    void write(unsigned char const *data, size_t length) override
    {
        out_->append(reinterpret_cast<const char *>(data), length);
    }
    void finish() override {}

private:
    Bytes *out_;
};

// What one decoder made of a stream. A complaint is a warning and can come with data that decoded;
// error is the message of a failure.
struct Outcome {
    Bytes bytes;
    bool failed = false;
    std::string error;
    std::string complaint;   // the last
};

Outcome qpdf_decode(QPDF &pdf, QPDFObjectHandle stream)
{
    Outcome o;
    Collect sink(&o.bytes);
    // getWarnings hands over the warnings and empties the list, so this call drops those from
    // building or reading the document and leaves only the decoding's for the call below.
    pdf.getWarnings();
    bool filtered = false;
    try {
        // A stream that qpdf passes on without filtering counts as failed too, since the bytes
        // collected would still be encoded.
        o.failed = !stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_all, true, false) || !filtered;
    } catch (std::exception &e) {
        o.failed = true;
        o.error = e.what();
    }
    const auto warnings = pdf.getWarnings();
    // The detail is the message without file name and position, so it can be compared with the
    // text our decoder gives.
    if (!warnings.empty())
        o.complaint = warnings.back().getMessageDetail();
    return o;
}

// Reads the stream as up to want rows of one byte, so the bytes recovered before a failure are
// counted singly instead of being lost with an unfinished longer row.
Outcome our_decode(QPDFObjectHandle stream, bool inMemory, std::size_t want)
{
    Outcome o;
    EncodedData data;
    std::string error;
    EXPECT_TRUE(read_encoded(stream, inMemory, &data, &error)) << error;
    StreamRowDecoder decoder(data, 1, static_cast<uint32_t>(want));
    uint8_t byte = 0;
    while (decoder.next_row(&byte))
        o.bytes += static_cast<char>(byte);
    // Called before error() and warnings() are read, so that anything it reports is part of the
    // outcome.
    decoder.finish();
    o.failed = !decoder.error().empty();
    o.error = decoder.error();
    if (!decoder.warnings().empty())
        o.complaint = decoder.warnings().back();
    return o;
}

struct Chain {
    const char *name;
    const char *filter;
    bool predicted;            // Flate or LZW last, with the predictor
    // Encoders nest in the reverse order of the filter list: for [/AHx /Fl] the reader undoes the
    // hex first, so the data is deflated first and put into hex last.
    Bytes (*encode)(const Bytes &encoded);   // over the predicted (or plain) bytes
};

TEST(FilterDecoders, EveryChainDecodesAsQpdfDecodesWholeAndDamagedData)
{
    const Chain chains[] = {
        {"Flate", "/FlateDecode", true, [](const Bytes &b) { return flate(b); }},
        {"LZW", "/LZWDecode", true, [](const Bytes &b) { return lzw(b, true); }},
        {"LZW, late change", "/LZWDecode", true, [](const Bytes &b) { return lzw(b, false); }},
        {"ASCIIHex", "/ASCIIHexDecode", false, [](const Bytes &b) { return ascii_hex(b); }},
        {"ASCII85", "/ASCII85Decode", false, [](const Bytes &b) { return ascii85(b); }},
        {"RunLength", "/RunLengthDecode", false, [](const Bytes &b) { return run_length(b); }},
        {"ASCIIHex, Flate", "[/AHx /Fl]", true, [](const Bytes &b) { return ascii_hex(flate(b)); }},
        {"ASCII85, Flate", "[/ASCII85Decode /FlateDecode]", true, [](const Bytes &b) { return ascii85(flate(b)); }},
        {"ASCII85, LZW", "[/A85 /LZW]", true, [](const Bytes &b) { return ascii85(lzw(b, true)); }},
        {"ASCIIHex, RunLength", "[/AHx /RL]", false, [](const Bytes &b) { return ascii_hex(run_length(b)); }},
    };
    const int predictors[] = {1, 2, 10, 12, 15};
    const char *damages[] = {"whole", "cut", "a byte changed", "garbage at the end"};
    // The fixed seed gives the same run of numbers every time, so a failing stream comes up again
    // on the next run.
    std::mt19937 engine(7);
    auto random = [&engine]() { return static_cast<uint32_t>(engine()); };
    char pattern[] = "/tmp/pdfi-filters-XXXXXX";
    // mkstemp creates the file and writes its name into pattern. Only the name is needed, as
    // QPDFWriter opens the file itself, so the descriptor is closed at once.
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string file = pattern;
    int compared = 0;
    for (const Chain &chain : chains)
        for (const int predictor : predictors) {
            // The predictor is a parameter of Flate and LZW, so the other chains run once, without
            // one.
            if (!chain.predicted && predictor != 1)
                continue;
            for (int round = 0; round < 6; ++round) {
                const uint32_t columns = 1 + random() % 40, colors = 1 + random() % 4;
                const uint32_t bits = std::vector<uint32_t>{1, 2, 4, 8, 16}[random() % 5];
                // Rows are padded to whole bytes: 5 columns of 3 colours at 1 bit are 15 bits, so
                // 2 bytes.
                const std::size_t rowBytes = (columns * colors * bits + 7) / 8, rows = 1 + random() % 24;
                Bytes plain;
                // The rounds take turns at random bytes, runs of five equal bytes that rise
                // slowly, and all zeros, which compress badly, fairly well and very well.
                for (std::size_t i = 0; i < rowBytes * rows; ++i)
                    plain += static_cast<char>(round % 3 == 0 ? random() : round % 3 == 1 ? i / 5 : 0);
                // Only the PNG predictors have their rows prepared. For predictor 2 the plain
                // bytes go in unchanged, and the decoders undo a differencing that was not
                // applied; this serves because the result is compared with qpdf's and not with
                // plain.
                const Bytes body = predictor >= 10 ? png_predict(plain, rowBytes, (colors * bits + 7) / 8) : plain;
                Bytes parms = "null";
                if (chain.predicted && predictor != 1) {
                    const std::string one = "<< /Predictor " + std::to_string(predictor) + " /Columns " +
                                            std::to_string(columns) + " /Colors " + std::to_string(colors) +
                                            " /BitsPerComponent " + std::to_string(bits) + " >>";
                    // A filter array needs one parameter entry per filter. In the predicted chains
                    // of two, Flate or LZW comes second, so the ASCII filter gets null.
                    parms = chain.filter[0] == '[' ? "[null " + one + "]" : one;
                }
                const Bytes encoded = chain.encode(body);
                for (const char *damage : damages) {
                    Bytes data = encoded;
                    // A position within the data, so a cut always loses at least the last byte and
                    // may leave nothing.
                    const std::size_t at = data.empty() ? 0 : random() % data.size();
                    if (damage == damages[1])
                        data.resize(at);
                    else if (damage == damages[2] && !data.empty())
                        data[at] = static_cast<char>(static_cast<uint32_t>(static_cast<unsigned char>(data[at])) ^ (1 + random() % 255));
                    else if (damage == damages[3])
                        data += Bytes(1 + random() % 20, static_cast<char>(random()));
                    for (const bool inMemory : {true, false}) {
                        SCOPED_TRACE(std::string(chain.name) + ", /Predictor " + std::to_string(predictor) + ", " +
                                     damage + (inMemory ? ", in memory" : ", from a file") + ", " + parms);
                        QPDF made;
                        made.emptyPDF();
                        made.setSuppressWarnings(true);
                        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&made);
                        stream.replaceStreamData(data, QPDFObjectHandle::parse(chain.filter),
                                                 QPDFObjectHandle::parse(parms));
                        QPDF read;
                        read.setSuppressWarnings(true);
                        QPDF *owner = &made;
                        if (!inMemory) {
                            // The writer leaves out objects that nothing refers to, so the stream
                            // is hung from the document's root, where it is found again after
                            // reading.
                            made.getRoot().replaceKey("/X", made.makeIndirectObject(stream));
                            QPDFWriter writer(made, file.c_str());
                            // Together with the decode level below, this keeps the writer from
                            // decoding and compressing the stream again, so that the damaged bytes
                            // reach the file as they are.
                            writer.setStreamDataMode(qpdf_s_preserve);
                            writer.setDecodeLevel(qpdf_dl_none);
                            writer.write();
                            read.processFile(file.c_str());
                            stream = read.getRoot().getKey("/X");
                            // The warnings are collected by the document the stream belongs to,
                            // which is now the one read from the file.
                            owner = &read;
                        }
                        // Ours asks for no more than a little past the rows.
                        const std::size_t want = plain.size() + 64;
                        Outcome theirs = qpdf_decode(*owner, stream);
                        // Cuts qpdf's output to the length ours was asked for, as damaged data can
                        // decode to more than the rows. The shorter of the two lengths is taken
                        // because resize would otherwise add zero bytes.
                        theirs.bytes.resize(std::min(theirs.bytes.size(), want));
                        const Outcome ours = our_decode(stream, inMemory, want);
                        ++compared;
                        ASSERT_EQ(ours.failed, theirs.failed) << ours.error;
                        // With a predictor the two may differ by up to one row at the point of
                        // failure, where a partial row can be padded out.
                        const std::size_t padded = predictor == 1 ? 0 : rowBytes;
                        if (!theirs.failed) {
                            EXPECT_EQ(ours.bytes, theirs.bytes);
                            EXPECT_EQ(ours.complaint, theirs.complaint);
                            continue;
                        }
                        // For a stream from a file only the fact of failure is compared, not the
                        // wording.
                        if (inMemory) {
                            EXPECT_EQ(ours.error, theirs.error);
                        }
                        // With rows of 20 bytes, 100 bytes of ours against 115 of qpdf's pass, as
                        // 120 is enough; then the first 80 must be equal, the last row of the
                        // common part being left out.
                        EXPECT_GE(ours.bytes.size() + padded, theirs.bytes.size());
                        const std::size_t common = std::min(ours.bytes.size(), theirs.bytes.size());
                        const std::size_t same = common > padded ? common - padded : 0;
                        EXPECT_EQ(ours.bytes.substr(0, same), theirs.bytes.substr(0, same));
                    }
                }
            }
        }
    std::remove(file.c_str());
    // Six predicted chains with five predictors and four others with one make 34 pairs; with 6
    // rounds, 4 damages and 2 sources that is 1632 comparisons. The limit catches loops that skip
    // most of their work.
    EXPECT_GT(compared, 1000);
}

} // namespace
