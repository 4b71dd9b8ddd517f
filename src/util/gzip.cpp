/*
 * Turns a whole buffer into one gzip member and back through zlib. Compression runs as a single
 * deflate call into a buffer sized beforehand, while decompression loops over a fixed chunk
 * because the output size is unknown. A small owner struct holds each zlib stream and ends it on
 * every return path, and zlib failures come back as an error with a "gzip:" or "gunzip:" prefix.
 */
#include "util/gzip.h"

#include <zlib.h>

#include <fmt/format.h>

namespace kev::gzip {

namespace {

struct Deflater {
    // ready stays false until init succeeds, so the destructor never ends a stream that was not
    // set up.
    z_stream s{};
    bool ready = false;
    ~Deflater() {
        if (ready)
            deflateEnd(&s);
    }
};

struct Inflater {
    z_stream s{};
    bool ready = false;
    ~Inflater() {
        if (ready)
            inflateEnd(&s);
    }
};

std::string zmsg(const z_stream& s, int code) {
    return s.msg ? std::string(s.msg) : fmt::format("zlib error {}", code);
}

}  // namespace

Result<std::string> compress(std::string_view data) {
    Deflater d;
    // windowBits 15 + 16 asks zlib for a gzip wrapper instead of a zlib one.
    int rc = deflateInit2(&d.s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK)
        return fail(fmt::format("gzip: {}", zmsg(d.s, rc)));
    d.ready = true;
    gz_header header{};
    header.os = 255;
    header.time = 0;
    // zlib keeps this pointer and reads it while deflating, so header must stay alive until
    // deflate returns.
    rc = deflateSetHeader(&d.s, &header);
    if (rc != Z_OK)
        return fail(fmt::format("gzip: {}", zmsg(d.s, rc)));

    std::string out;
    // Asked after the header is set, so the bound reflects the gzip wrapper; one Z_FINISH call can
    // then reach Z_STREAM_END.
    out.resize(deflateBound(&d.s, static_cast<uLong>(data.size())) + 32);
    d.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    d.s.avail_in = static_cast<uInt>(data.size());
    d.s.next_out = reinterpret_cast<Bytef*>(out.data());
    d.s.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&d.s, Z_FINISH);
    if (rc != Z_STREAM_END)
        return fail(fmt::format("gzip: {}", zmsg(d.s, rc)));
    out.resize(d.s.total_out);
    return out;
}

Result<std::string> decompress(std::string_view data) {
    Inflater f;
    int rc = inflateInit2(&f.s, 15 + 16);
    if (rc != Z_OK)
        return fail(fmt::format("gunzip: {}", zmsg(f.s, rc)));
    f.ready = true;
    f.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    f.s.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[16384];
    while (true) {
        f.s.next_out = reinterpret_cast<Bytef*>(buf);
        f.s.avail_out = sizeof buf;
        rc = inflate(&f.s, Z_NO_FLUSH);
        // Append before checking rc, since the last call can deliver bytes together with
        // Z_STREAM_END.
        out.append(buf, sizeof buf - f.s.avail_out);
        if (rc == Z_STREAM_END)
            break;
        // Empty or cut-off input ends here: with nothing left to read, inflate makes no progress.
        if (rc == Z_BUF_ERROR && f.s.avail_in == 0) {
            return fail("gunzip: unexpected end of compressed data");
        }
        if (rc != Z_OK)
            return fail(fmt::format("gunzip: {}", zmsg(f.s, rc)));
    }
    if (f.s.avail_in != 0)
        return fail("gunzip: trailing bytes after the gzip member");
    return out;
}

}  // namespace kev::gzip
