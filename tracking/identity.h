// What produced a sweep's results, as lines of its files' headers: the build (the bytes of the
// running tool and of the stand-in host libraries it runs the blocks with) and the blocks loaded
// (their files' bytes). A number kept by hand cannot tell two builds apart; their bytes can.
#pragma once

#include <string>

namespace sweep {

// The SHA-256 of `bytes`, in hex.
std::string sha256(const std::string &bytes);
// The SHA-256 of a file's bytes, in hex, or "unreadable (why)".
std::string fileSha256(const std::string &path);

// The header lines "# build: ..." and "# blocks: ...", each ending in a newline. The build's digest
// is taken once per process; the blocks' are of the files in `blocksFolder` now. A file that cannot
// be read is named as such in its line, so no two such headers pass for one another's by accident.
std::string identityLines(const std::string &blocksFolder);

// How header text `theirs` differs from `ours`: the first line that differs, named by its label
// (what stands before its first colon), and in it the first word that differs with the word before
// it, e.g. `its runs line has "--rtol 1e-09" where OURS has "--rtol 1e-10"`, OURS being `oursName`.
// Empty when they are the same.
std::string difference(const std::string &theirs, const std::string &ours, const std::string &oursName);

} // namespace sweep
