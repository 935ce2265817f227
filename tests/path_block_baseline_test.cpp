// The benchmarks' plain baseline with a lag on both actuator paths computes what the run through the
// lag's block file computes, step for step and to the bit: only then does the pair's ratio measure
// the cost of going through the files.
#include "support.h"

#include "plain_model.h"
#include "tracking.h"

namespace {

std::vector<double> flatRows(const tracking::Result &r)
{
    std::vector<double> v;
    for (const tracking::Row &row : r.rows) {
        v.push_back(row.t);
        v.insert(v.end(), row.z.begin(), row.z.end());
        v.insert(v.end(), {row.force, row.torque});
    }
    return v;
}

TEST(PathBlockBaseline, PlainLagTakesTheSameStepsToTheBit)
{
    for (tracking::Method method : {tracking::Method::dopri5, tracking::Method::fehlberg78, tracking::Method::bulirschStoer,
                                    tracking::Method::adamsBashforthMoulton}) {
        for (const char *tau : {"0.05", "0.3"}) {
            SCOPED_TRACE(std::string(tracking::name(method)) + " tau " + tau);
            tracking::Scenario o;
            o.method = method;
            o.recordInputs = true;
            std::string error;
            for (tracking::PathBlock &b : o.pathBlocks) {
                b.file = "./" + testing_support::mexFile("lag");
                b.params = {*tracking::parseBlockParam(tau, &error)};
            }
            const tracking::Result engine = tracking::run(o), plain = plain::run(o);
            ASSERT_EQ(engine.error, "");
            EXPECT_EQ(plain.failure, engine.failure);
            EXPECT_GT(engine.steps, 100u);
            EXPECT_EQ(plain.steps, engine.steps);
            EXPECT_EQ(plain.evaluations, engine.evaluations);
            ASSERT_EQ(plain.rows.size(), engine.rows.size());
            EXPECT_TRUE(testing_support::sameBits(flatRows(plain), flatRows(engine)));
        }
    }
}

} // namespace
