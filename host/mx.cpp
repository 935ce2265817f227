// The stand-in array library. Arrays are two-dimensional, column-major, of any class and shape; an
// empty array stores no data and reports a null data pointer.
#define HOST_BUILDING_LIBMX
#include "mex.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

struct mxArray_tag {
    mxClassID cls;
    bool complex;
    mwSize m, n;
    void *re;
    void *im;
    bool sparse; // re (and im) then hold only the non-zeros, however many elements there are
};

namespace {

std::size_t elementSize(mxClassID cls)
{
    switch (cls) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS: case mxUINT8_CLASS: case mxLOGICAL_CLASS: return 1;
    case mxCELL_CLASS: case mxSTRUCT_CLASS: return sizeof(mxArray *);
    default: return 0;
    }
}

// Blocks handed out by mxCalloc, one list per open call of this thread (a host may run blocks on
// several threads at once, each call within one thread); blocks from outside any call are the
// caller's to free. The counts are the whole process's.
thread_local std::vector<std::vector<void *>> scopes;
std::atomic<unsigned long> callocCount{0};
std::atomic<unsigned long> liveBlocks{0};

// An array whose data holds `stored` elements (m * n, or a sparse array's room for non-zeros),
// allocated to the byte, so that a reader past them is caught by the sanitizers and valgrind.
mxArray *create(mwSize m, mwSize n, mxClassID cls, mxComplexity complexity, bool sparse = false, mwSize stored = 0)
{
    std::size_t size = elementSize(cls);
    if (size == 0 || (n != 0 && m > SIZE_MAX / n / size)) return nullptr;
    auto *a = new (std::nothrow) mxArray_tag{cls, complexity == mxCOMPLEX, m, n, nullptr, nullptr, sparse};
    if (!a) return nullptr;
    std::size_t count = sparse ? stored : m * n;
    if (count != 0) {
        a->re = std::calloc(count, size);
        if (a->complex) a->im = std::calloc(count, size);
        if (!a->re || (a->complex && !a->im)) {
            mxDestroyArray(a);
            return nullptr;
        }
    }
    return a;
}

} // namespace

extern "C" {

mxArray *mxHostCreateShape(mwSize m, mwSize n)
{
    return new (std::nothrow) mxArray_tag{mxDOUBLE_CLASS, false, m, n, nullptr, nullptr, false};
}

mwSize mxGetM(const mxArray *a) { return a->m; }
mwSize mxGetN(const mxArray *a) { return a->n; }
mwSize mxGetNumberOfElements(const mxArray *a) { return a->m * a->n; }
double *mxGetPr(const mxArray *a) { return static_cast<double *>(a->re); }
double *mxGetPi(const mxArray *a) { return static_cast<double *>(a->im); }
void *mxGetData(const mxArray *a) { return a->re; }
mxClassID mxGetClassID(const mxArray *a) { return a->cls; }
bool mxIsNumeric(const mxArray *a) { return a->cls >= mxDOUBLE_CLASS && a->cls <= mxUINT64_CLASS; }
bool mxIsComplex(const mxArray *a) { return a->complex; }
bool mxIsDouble(const mxArray *a) { return a->cls == mxDOUBLE_CLASS; }
bool mxIsChar(const mxArray *a) { return a->cls == mxCHAR_CLASS; }
bool mxIsSparse(const mxArray *a) { return a->sparse; }

void *mxCalloc(mwSize n, mwSize size)
{
    ++callocCount;
    void *p = std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size);
    if (p && !scopes.empty()) {
        scopes.back().push_back(p);
        ++liveBlocks;
    }
    return p;
}

void mxFree(void *p)
{
    if (!p) return;
    if (!scopes.empty()) {
        auto &held = scopes.back();
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (*it == p) {
                held.erase(it);
                --liveBlocks;
                break;
            }
        }
    }
    std::free(p);
}

mxArray *mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity)
{
    if (m < 0 || n < 0) return nullptr;
    return create(static_cast<mwSize>(m), static_cast<mwSize>(n), mxDOUBLE_CLASS, complexity);
}

mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity)
{
    return create(m, n, mxDOUBLE_CLASS, complexity);
}

mxArray *mxCreateDoubleScalar(double value)
{
    mxArray *a = create(1, 1, mxDOUBLE_CLASS, mxREAL);
    if (a) *static_cast<double *>(a->re) = value;
    return a;
}

mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity complexity)
{
    return create(m, n, cls, complexity);
}

mxArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity)
{
    return create(m, n, mxDOUBLE_CLASS, complexity, true, nzmax);
}

mxArray *mxCreateLogicalMatrix(mwSize m, mwSize n) { return create(m, n, mxLOGICAL_CLASS, mxREAL); }

mxArray *mxCreateString(const char *text)
{
    std::size_t len = std::strlen(text);
    mxArray *a = create(len == 0 ? 0 : 1, len, mxCHAR_CLASS, mxREAL);
    if (a) {
        auto *chars = static_cast<unsigned short *>(a->re);
        for (std::size_t i = 0; i < len; ++i) chars[i] = static_cast<unsigned char>(text[i]);
    }
    return a;
}

void mxDestroyArray(mxArray *a)
{
    if (!a) return;
    std::free(a->re);
    std::free(a->im);
    delete a;
}

void mxHostBeginCall(void) { scopes.emplace_back(); }

void mxHostEndCall(void)
{
    if (scopes.empty()) return;
    for (void *p : scopes.back()) std::free(p);
    liveBlocks -= scopes.back().size();
    scopes.pop_back();
}

unsigned long mxHostCallocCount(void) { return callocCount; }
unsigned long mxHostLiveBlocks(void) { return liveBlocks; }

} // extern "C"
