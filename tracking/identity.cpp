/*
 * Builds the header lines that fingerprint a run by SHA-256 and reports where two such headers
 * first differ. identityLines joins a build line, hashed on the first call and kept in a function
 * static, with a blocks line hashed again on each call. A failed read or digest comes back as text
 * in the digest's place, so a header is still made. difference compares two headers line by line,
 * then word by word.
 */
#include "identity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <link.h>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace sweep {

namespace {

std::string hex(const unsigned char *md, unsigned int size)
{
    std::string text;
    // Two hex digits and the terminating zero that snprintf adds.
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        text += two;
    }
    return text;
}

} // namespace

std::string sha256(const std::string &bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_sha256(), nullptr) != 1) return "no SHA-256";
    return hex(md, size);
}

std::string fileSha256(const std::string &path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return "unreadable (" + std::string(std::strerror(errno)) + ")";
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "unreadable (no SHA-256)";
    std::vector<unsigned char> buffer(1 << 16);
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get())) {
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return "unreadable (no SHA-256)";
    }
    // fread returns 0 both at the end of the file and on an error, so only this check keeps a
    // partly read file from getting a digest. A directory on Linux can get here: fopen opens it
    // for reading, and the first read fails.
    if (std::ferror(f.get())) return "unreadable (" + std::string(std::strerror(errno)) + ")";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &size) != 1) return "unreadable (no SHA-256)";
    return hex(md, size);
}

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The stand-in libmx and libmex the process runs with, wherever the loader found them.
int addHostLibrary(struct dl_phdr_info *info, size_t, void *data)
{
    const std::string path = info->dlpi_name ? info->dlpi_name : "";
    const std::string name = baseName(path);
    if (name.rfind("libmx.", 0) == 0 || name.rfind("libmex.", 0) == 0) {
        *static_cast<std::string *>(data) += ", " + name + " " + fileSha256(path);
    }
    // Zero lets dl_iterate_phdr go on to the next library; another value would end the walk.
    return 0;
}

std::string buildLine()
{
    std::string line = "# build: SHA-256 of the tool " + fileSha256("/proc/self/exe");
    dl_iterate_phdr(addHostLibrary, &line);
    return line + "\n";
}

// Empty parts are kept: n separators give n + 1 parts, so text ending in a newline ends with an
// empty line.
std::vector<std::string> split(const std::string &text, char at)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t to; (to = text.find(at, from)) != std::string::npos; from = to + 1) parts.push_back(text.substr(from, to - from));
    parts.push_back(text.substr(from));
    return parts;
}

} // namespace

std::string identityLines(const std::string &blocksFolder)
{
    // The tool's bytes do not change while it runs: read once, not for each header.
    static const std::string build = buildLine();
    std::string blocks = "# blocks: SHA-256 of";
    for (const char *name : {"wheelset.mexa64", "decoupling.mexa64"}) {
        blocks += std::string(name[0] == 'w' ? " " : ", ") + name + " " + fileSha256(blocksFolder + "/" + name);
    }
    return build + blocks + "\n";
}

std::string difference(const std::string &theirs, const std::string &ours, const std::string &oursName)
{
    const std::vector<std::string> a = split(theirs, '\n'), b = split(ours, '\n');
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
        // A line that one text lacks counts as empty, so headers of unequal length can be
        // compared.
        const std::string x = i < a.size() ? a[i] : "", y = i < b.size() ? b[i] : "";
        if (x == y) continue;
        const std::string &named = x.empty() ? y : x;
        const std::size_t colon = named.find(':');
        // For "# build: ..." the colon is at 7, so 5 characters from position 2 give "build". A
        // line of another form is named by its number, from 1.
        const std::string label = named.compare(0, 2, "# ") == 0 && colon != std::string::npos ? named.substr(2, colon - 2)
                                                                                               : "line " + std::to_string(i + 1);
        const std::vector<std::string> u = split(x, ' '), v = split(y, ' ');
        std::size_t w = 0;
        while (w < u.size() && w < v.size() && u[w] == v[w]) ++w;
        // With w words shared, "# build: a b" against "# build: a" has w = 3: the first gives "a
        // b", the second has run out and gives "nothing".
        auto words = [w](const std::vector<std::string> &s) {
            if (w >= s.size()) return std::string("nothing");
            return "\"" + (w > 0 ? s[w - 1] + " " : "") + s[w] + "\"";
        };
        return "its " + label + " line has " + words(u) + " where " + oursName + " has " + words(v);
    }
    return "";
}

} // namespace sweep
