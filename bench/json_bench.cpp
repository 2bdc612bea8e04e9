// JSON reader and writer throughput on a generated preset-like document of about 10 MB.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/strbuf.h"

namespace {

// Presets as the preset files hold them: uid, name, type, description, a values object of
// numbers, strings and short number arrays, and children, three levels deep.
WFJSONValue* MakePreset(int& uid, int depth) {
    WFJSONValue* p = WFJSONNewObject();
    char text[64];
    std::snprintf(text, sizeof text, "%d", ++uid);
    p->AddString("uid", text);
    std::snprintf(text, sizeof text, "Preset \xC3\xA9l\xC3\xA8ve %d", uid);
    p->AddString("name", text);
    p->AddString("type", depth == 0 ? "LensDistortion" : "LensCoefficients");
    p->AddString("description", "Generated for the benchmark, with a \"quoted\" word\tand a tab");
    WFJSONValue* values = WFJSONNewObject();
    for (int i = 0; i < 24; ++i) {
        std::snprintf(text, sizeof text, "coef%02d", i);
        switch (i % 4) {
        case 0: values->AddNumber(text, 1.0 / (uid + i + 3)); break;
        case 1: values->AddNumber(text, double(uid * 31 + i)); break;
        case 2: values->AddString(text, "/shots/plate_0042/frame.####.exr"); break;
        default: {
            WFJSONValue* typed = WFJSONNewObject();
            typed->AddString("type", "pnt");
            WFJSONValue* a = WFJSONNewArray();
            for (int k = 0; k < 3; ++k) a->PushNumber((uid + k) * 0.001953125 - 7.25);
            typed->Add("value", a);
            values->Add(text, typed);
        }
        }
    }
    p->Add("values", values);
    if (depth < 2) {
        WFJSONValue* children = WFJSONNewArray();
        for (int i = 0; i < 4; ++i) children->Push(MakePreset(uid, depth + 1));
        p->Add("children", children);
    }
    return p;
}

struct Document {
    std::unique_ptr<WFJSONValue> tree;
    std::string text;
};

const Document& TenMegabytes() {
    static const Document doc = [] {
        Document d;
        d.tree.reset(WFJSONNewObject());
        d.tree->AddNumber("PresetVersion", 1.25);
        WFJSONValue* presets = WFJSONNewArray();
        int uid = 0;
        StrBuf out, err;
        for (;;) {
            for (int i = 0; i < 50; ++i) presets->Push(MakePreset(uid, 0));
            if (uid > 5000) break;
        }
        d.tree->Add("presets", presets);
        WFJSONToText(d.tree.get(), out, err);
        d.text.assign(out.CStr(), size_t(out.Length()));
        return d;
    }();
    return doc;
}

void BM_JSONParse(benchmark::State& state) {
    const Document& doc = TenMegabytes();
    StrBuf err;
    for (auto _ : state) {
        std::unique_ptr<WFJSONValue> v(WFJSONParseText(doc.text.c_str(), err));
        if (!v) state.SkipWithError(err.CStr());
        benchmark::DoNotOptimize(v.get());
        // Freeing the tree is not part of reading it.
        state.PauseTiming();
        v.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
    state.counters["MB"] = double(doc.text.size()) / 1e6;
}
BENCHMARK(BM_JSONParse)->Unit(benchmark::kMillisecond);

void BM_JSONWrite(benchmark::State& state) {
    const Document& doc = TenMegabytes();
    StrBuf out, err;
    for (auto _ : state) {
        if (WFJSONToText(doc.tree.get(), out, err) != 1) state.SkipWithError(err.CStr());
        benchmark::DoNotOptimize(out.CStr());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
}
BENCHMARK(BM_JSONWrite)->Unit(benchmark::kMillisecond);

}  // namespace
