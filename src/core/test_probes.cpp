#include "core/test_probes.hpp"

#ifdef NORLA_TEST_PROBES

#include <cstddef>
#include <cstring>

namespace norla::test_probes {

namespace {

struct Counter {
    const char* name;
    unsigned long long value;
};
constexpr std::size_t kCounters = 64;
Counter counters[kCounters] = {};  // the GIL serialises the updates

}  // namespace

void count(const char* name) {
    for (Counter& counter : counters) {
        if (!counter.name) counter.name = name;
        if (std::strcmp(counter.name, name) == 0) {
            ++counter.value;
            return;
        }
    }
}

PyObject* counts() {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const Counter& counter : counters) {
        if (!counter.name) break;
        Ref value = Ref::steal(PyLong_FromUnsignedLongLong(counter.value));
        if (!value || PyDict_SetItemString(dict.get(), counter.name, value.get()) < 0) return nullptr;
    }
    return dict.release();
}

}  // namespace norla::test_probes

#endif
