// The closed loop's layout, taken from the sizes the blocks report: the shipped blocks give the
// state the run integrates, and blocks wired in the wrong places are refused by name before a run.
#include "support.h"

#include "tracking.h"

namespace {

using testing_support::mexFile;

struct Loaded {
    engine::Block wheelset, decoupling;
    Loaded()
        : wheelset(mexFile("wheelset"), "Wheelset", params({0.7853981633974483, 0, -1, 2.5, 0}, 2500, 1500)),
          decoupling(mexFile("decoupling"), "decoupling", empty())
    {
    }
    static std::vector<engine::Array> params(const std::vector<double> &x0, double Jzz, double m1)
    {
        std::vector<engine::Array> p;
        p.push_back(engine::column(x0));
        p.push_back(engine::scalar(Jzz));
        p.push_back(engine::scalar(m1));
        return p;
    }
    static std::vector<engine::Array> empty()
    {
        std::vector<engine::Array> p;
        p.push_back(engine::matrix(0, 0));
        return p;
    }
};

TEST(LoopLayout, TheShippedBlocksGiveTheRunsState)
{
    Loaded b;
    ASSERT_EQ(b.wheelset.initialize(), "");
    ASSERT_EQ(b.decoupling.initialize(), "");
    std::string error = "not cleared";
    const tracking::Layout l = tracking::layoutOf(b.wheelset, b.decoupling, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(l.wheelsetStates, tracking::kWheelsetStates);
    EXPECT_EQ(l.acceleration, static_cast<std::size_t>(tracking::kAcceleration));
    // The loop's own states, which a run without blocks on the actuator paths integrates; the
    // state's room for such blocks follows.
    EXPECT_EQ(l.states, static_cast<std::size_t>(tracking::kAcceleration) + 1);
    EXPECT_EQ(std::tuple_size_v<tracking::State>, l.states + tracking::kPathBlockStates);
    // The decoupling block's last input is the acceleration, after the jerks and the Wheelset
    // block's outputs.
    EXPECT_EQ(l.accelerationInput, b.decoupling.u().size() - 1);
}

TEST(LoopLayout, BlocksInTheWrongPlacesAreRefusedByName)
{
    Loaded b;
    ASSERT_EQ(b.wheelset.initialize(), "");
    ASSERT_EQ(b.decoupling.initialize(), "");
    const struct {
        engine::Block &wheelset, &decoupling;
        const char *message;
    } cases[] = {
        {b.decoupling, b.wheelset,
         "the Wheelset block has 0 states, 8 inputs and 8 outputs; the loop takes 5 states, 2 inputs (force, torque) "
         "and as many outputs as states"},
        {b.wheelset, b.wheelset,
         "the decoupling block has 2 inputs and 5 outputs; the loop takes 8 inputs (the jerks, the Wheelset block's "
         "outputs, the acceleration) and 8 outputs"},
    };
    for (const auto &c : cases) {
        std::string error;
        tracking::layoutOf(c.wheelset, c.decoupling, &error);
        EXPECT_EQ(error, c.message);
    }
}

} // namespace
