// A report sink that keeps everything written to it in memory and notes where
// in the text each flush happened. It can play a sink whose output could not
// be delivered: it keeps the text all the same, and only says it failed.
#pragma once

#include <string>
#include <vector>

#include "report.h"

namespace lystrel::test {

class CapturingSink : public ReportSink {
public:
    /// When the sink starts to say that it failed.
    enum class Fault {
        None,
        /// From the first write on, as a write to a closed descriptor.
        AtWrite,
        /// From the first flush on, as a full disk under a buffer the report fits in.
        AtFlush,
    };

    explicit CapturingSink(Fault fault = Fault::None) : fault(fault) {}

    void Write(const char* data, size_t size) override {
        text.append(data, size);
        if (fault == Fault::AtWrite) failed = true;
    }
    void Flush() override {
        flushedAt.push_back(text.size());
        if (fault == Fault::AtFlush) failed = true;
    }
    bool Failed() const override { return failed; }

    /// Everything written so far.
    std::string text;
    /// The length of the text at each flush, in flush order.
    std::vector<size_t> flushedAt;

private:
    Fault fault;
    bool failed = false;
};

}  // namespace lystrel::test
