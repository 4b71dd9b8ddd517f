// The service fixture with the order's four copy steps, each run as the studio starts it.
#pragma once

#include "files_test_support.h"
#include "ops/files/children_copy.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"

namespace kev::ops::test {

class CopyStepsFixture : public ServiceFixture {
  public:  // the tests' step tables take their addresses
    Sent children() {
        return run_op([&](const OpSender& s) {
            files::copy_children_photos(*client, {order, ALBUM}, s);
        });
    }
    Sent teachers() {
        return run_op([&](const OpSender& s) {
            files::copy_teacher_photos(*client, {order, ALBUM}, s);
        });
    }
    Sent copysort() {
        return run_op([&](const OpSender& s) {
            files::copysort_layout(*client, {order, ALBUM}, s);
        });
    }
    // The portraits from the catalog in base/catalog.
    Sent copysotr() {
        return run_op([&](const OpSender& s) {
            files::prepare_teacher_portraits(*client, {order, ALBUM}, base.path() / "catalog", s);
        });
    }
};

}  // namespace kev::ops::test
