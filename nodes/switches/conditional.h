// What the two conditional switches share: the condition inputs, reading them for a batch
// (with the message for a missing text), and the per-point test.
#pragma once

#include <tessera/framework/inputs.h>
#include <tessera/framework/outputs.h>
#include <tessera/framework/param_decl.h>
#include <tessera/framework/pattern.h>
#include <tessera/framework/rix/services.h>
#include "condition.h"

namespace tessera {

// The inputs both conditional switches declare, in table order.
struct ConditionInputs {
    static constexpr auto kInputA =
        varyingFloat("inputA", 0.f).label("A").help("The value tested, per point.");
    static constexpr auto kInputB =
        varyingFloat("inputB", 0.f).label("B").help("The value A is compared with.");
    static constexpr auto kCondition =
        uniformInt("condition", 0)
            .choices({{"A = B", 0},
                      {"A != B", 1},
                      {"A < B", 2},
                      {"A > B", 3},
                      {"A <= B", 4},
                      {"A >= B", 5},
                      {"Custom", 6}})
            .help("How A is compared with B; Custom tests A against the expression below.");
    // Evaluated by the switch, which must tell a missing text from an empty one.
    static constexpr auto kCustom =
        manualWithoutDefault<RtUString>("conditionCustomInput", k_RixSCString)
            .label("Custom Condition")
            .connectable(false)
            .panelDefault("")
            .help(
                "The expression for Custom, such as <0.5, (>0.2&&<0.8) or (<0.1)||(>0.9). "
                "It must have a value, even empty, whatever the condition: with none the "
                "switch fails. Codes 0-5 never read the text, so \"\" serves them.");
    static constexpr auto kParams =
        params(page("Condition"), kInputA, kInputB, kCondition, kCustom);
};

class SwitchCondition {
public:
    // Reads a switch's condition inputs. False, after the message, when the custom text has no
    // value at all: the node then returns 1 without outputs.
    static bool read(const InputView<ConditionInputs>& in, RixMessages& messages,
                     SwitchCondition* out) {
        using D = ConditionInputs;
        out->m_a = in.varying<D::kInputA>();
        out->m_b = in.varying<D::kInputB>();
        out->m_code = in.uniform<D::kCondition>();
        const RtUString* text = nullptr;
        in.context()->EvalParam(in.id<D::kCustom>(), -1, &text, nullptr, false);
        if (!text) {
            messages.LogMessage(
                "Custom input field is empty. Please make sure to enter a valid custom input "
                "syntax.");
            return false;
        }
        if (out->m_code == 6) out->m_custom = Condition::compile(text->CStr());
        return true;
    }

    // Calls route(i, holds) for every point, the code tested outside the point loop.
    template <class Route>
    void route(int n, const Route& r) const {
        const float *a = m_a, *b = m_b;
        switch (m_code) {
            case 0:
                for (int i = 0; i < n; ++i) r(i, a[i] == b[i]);
                break;
            case 1:
                for (int i = 0; i < n; ++i) r(i, a[i] != b[i]);
                break;
            case 2:
                for (int i = 0; i < n; ++i) r(i, a[i] < b[i]);
                break;
            case 3:
                for (int i = 0; i < n; ++i) r(i, a[i] > b[i]);
                break;
            case 4:
                for (int i = 0; i < n; ++i) r(i, a[i] <= b[i]);
                break;
            case 5:
                for (int i = 0; i < n; ++i) r(i, a[i] >= b[i]);
                break;
            case 6:
                for (int i = 0; i < n; ++i) r(i, m_custom.test(a[i]));
                break;
            default:
                for (int i = 0; i < n; ++i) r(i, false);
                break;
        }
    }

private:
    const float* m_a = nullptr;
    const float* m_b = nullptr;
    int m_code = 0;
    Condition m_custom;
};

}  // namespace tessera
