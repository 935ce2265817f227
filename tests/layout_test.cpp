// The simulation structure as the real host lays it out, written here by hand and not taken from the
// header: the stand-in host and the blocks share the header, so they agree with each other whatever
// it says, while the real host reads the structure by its offsets. Every field's offset and width
// in both host builds, the model-information record, the callback slots; then the order rules on
// their own, so that a table edited along with the header still has to keep them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "simulink.h"

namespace {

constexpr bool kHost32 = sizeof(void *) == 4;

struct Field {
    const char *name;
    std::size_t offset64, offset32; // in the 64-bit and 32-bit host builds
    std::size_t width64, width32;
    std::size_t actualOffset, actualWidth;
};

#define FIELD(name, o64, o32, w64, w32) {#name, o64, o32, w64, w32, offsetof(SimStruct, name), sizeof(SimStruct::name)}

// The fields the frame and the blocks use, in the host's order; the host's own fields lie in the gaps.
const Field kSimStruct[] = {
    FIELD(modelName, 0, 0, 8, 4),
    FIELD(path, 8, 4, 8, 4),
    FIELD(parent, 16, 8, 8, 4), // the third header field, the host's
    FIELD(root, 24, 12, 8, 4),
    FIELD(errorStatus, 32, 16, 8, 4),
    FIELD(sizes, 40, 20, 160, 152),
    FIELD(numParamsGiven, 200, 172, 4, 4),
    FIELD(params, 208, 176, 8, 4),
    FIELD(inputs, 232, 188, 8, 4),
    FIELD(outputs, 240, 192, 8, 4),
    FIELD(contStates, 248, 196, 8, 4),
    FIELD(derivatives, 264, 204, 8, 4),
    FIELD(mdlInfo, 288, 216, 8, 4),
    FIELD(sampleTimes, 304, 224, 8, 4),
    FIELD(offsetTimes, 312, 228, 8, 4),
    FIELD(mdlInitializeSizes, 320, 232, 8, 4),
    FIELD(mdlGetInputPortWidth, 336, 240, 8, 4),
    FIELD(mdlGetOutputPortWidth, 344, 244, 8, 4),
    FIELD(mdlInitializeSampleTimes, 352, 248, 8, 4),
    FIELD(mdlSetWorkWidths, 368, 256, 8, 4),
    FIELD(mdlInitializeConditions, 376, 260, 8, 4),
    FIELD(mdlCheckParameters, 384, 264, 8, 4),
    FIELD(mdlGetTimeOfNextVarHit, 400, 272, 8, 4),
    FIELD(mdlOutputs, 408, 276, 8, 4),
    FIELD(mdlUpdate, 416, 280, 8, 4),
    FIELD(mdlDerivatives, 424, 284, 8, 4),
    FIELD(mdlZeroCrossings, 440, 292, 8, 4),
    FIELD(mdlTerminate, 448, 296, 8, 4),
};
#undef FIELD

#define INFO_FIELD(name, o, w) {#name, o, o, w, w, offsetof(ssMdlInfo, name), sizeof(ssMdlInfo::name)}
const Field kMdlInfo[] = {
    INFO_FIELD(simMode, 0, 4),
    INFO_FIELD(mdlFlags, 16, 4),
};
#undef INFO_FIELD

std::size_t offset(const Field &f) { return kHost32 ? f.offset32 : f.offset64; }
std::size_t width(const Field &f) { return kHost32 ? f.width32 : f.width64; }

TEST(Layout, EveryFieldLiesWhereTheHostReadsIt)
{
    for (const Field &f : kSimStruct) {
        EXPECT_EQ(f.actualOffset, offset(f)) << f.name;
        EXPECT_EQ(f.actualWidth, width(f)) << f.name;
    }
    for (const Field &f : kMdlInfo) {
        EXPECT_EQ(f.actualOffset, offset(f)) << "ssMdlInfo::" << f.name;
        EXPECT_EQ(f.actualWidth, width(f)) << "ssMdlInfo::" << f.name;
    }
    EXPECT_EQ(sizeof(SimStruct), kHost32 ? 308u : 472u);
}

const Field &named(const char *name)
{
    for (const Field &f : kSimStruct) {
        if (std::string(f.name) == name) return f;
    }
    ADD_FAILURE() << "no field " << name;
    return kSimStruct[0];
}

// The rules the host's protocol sets, checked on the compiled structure whatever the table says.
TEST(Layout, TheProtocolsOrderRulesHold)
{
    const std::size_t pointer = sizeof(void *);
    // The fields in the protocol's order, each a pointer wide but the 32-bit integers and sizes.
    for (std::size_t i = 1; i < sizeof kSimStruct / sizeof kSimStruct[0]; ++i) {
        EXPECT_GE(kSimStruct[i].actualOffset, kSimStruct[i - 1].actualOffset + kSimStruct[i - 1].actualWidth)
            << kSimStruct[i - 1].name << " before " << kSimStruct[i].name;
    }
    for (const Field &f : kSimStruct) {
        const std::string name = f.name;
        const std::size_t wanted = name == "sizes" ? (kHost32 ? 38 : 40) * 4 : name == "numParamsGiven" ? 4 : pointer;
        EXPECT_EQ(f.actualWidth, wanted) << name;
    }
    // Five pointer-wide header fields at the very start, the sizes block directly after them.
    const char *header[] = {"modelName", "path", "parent", "root", "errorStatus"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(named(header[i]).actualOffset, i * pointer) << header[i];
    EXPECT_EQ(named("sizes").actualOffset, 5 * pointer);
    EXPECT_EQ(sizeof(SimStruct::sizes[0]), 4u);
    // params directly after numParamsGiven (at the next pointer-aligned place).
    const std::size_t afterCount = named("numParamsGiven").actualOffset + 4;
    EXPECT_EQ(named("params").actualOffset, (afterCount + pointer - 1) / pointer * pointer);
    EXPECT_EQ(named("numParamsGiven").actualOffset, named("sizes").actualOffset + named("sizes").actualWidth);
    // Consecutive pointers: the three signal vectors, the two time vectors.
    EXPECT_EQ(named("outputs").actualOffset, named("inputs").actualOffset + pointer);
    EXPECT_EQ(named("contStates").actualOffset, named("outputs").actualOffset + pointer);
    EXPECT_EQ(named("offsetTimes").actualOffset, named("sampleTimes").actualOffset + pointer);
    // The model-information record: simMode first, mdlFlags after it, both 32 bits.
    EXPECT_EQ(offsetof(ssMdlInfo, simMode), 0u);
    EXPECT_GT(offsetof(ssMdlInfo, mdlFlags), offsetof(ssMdlInfo, simMode));
    EXPECT_EQ(sizeof(ssMdlInfo::simMode), 4u);
    EXPECT_EQ(sizeof(ssMdlInfo::mdlFlags), 4u);
}

} // namespace
