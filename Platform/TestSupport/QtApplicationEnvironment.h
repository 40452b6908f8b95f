#pragma once
// The Qt application of a test program that needs one: made before the
// first test and deleted after the last, never left to the exit handlers,
// where Qt's own globals are already gone. A test program declares it once:
//
//     [[maybe_unused]] auto* const kApp = vltest::AddQtApplication("name");
//
// With `when` false (a test that reran itself elsewhere and skips) no
// application is made.

#include <gtest/gtest.h>

#include <QApplication>

#include <string>

namespace vltest {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    QtApplicationEnvironment(const char* name, bool (*when)()) : name_(name), when_(when) {}
    void SetUp() override {
        static int argc = 1;
        argv_[0] = name_.data();
        if (when_ == nullptr || when_())
            app_ = new QApplication(argc, argv_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    std::string name_;
    bool (*when_)();
    char* argv_[2] = {nullptr, nullptr};
    QApplication* app_ = nullptr;
};

inline ::testing::Environment* AddQtApplication(const char* name, bool (*when)() = nullptr) {
    return ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment(name, when));
}

} // namespace vltest
