#include "ops/registry/operations.h"

#include <array>

#include "ops/files/children_copy.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"
#include "ops/files/upload.h"
#include "ops/photos/prepare_photos.h"

namespace kev::ops {

namespace {

void copysotr(OpContext& ctx) {
    if (!ctx.catalog_dir) {
        ctx.sender.done_err(NO_CATALOG_FOLDER_TEXT);
        return;
    }
    prepare_teacher_portraits(ctx.client, ctx.order, *ctx.catalog_dir, ctx.sender);
}

// The desktop's source choice: "jpg" or "raw".
void prepare(OpContext& ctx) {
    photos::prepare_photos(ctx.order.folder, ctx.sender,
                           ctx.arg == "jpg" ? photos::PhotoSource::Jpg : photos::PhotoSource::Raw);
}

// The command line lists its words in this order.
constexpr std::array ROWS = {
    OpRow{"copyteachers", plain_op<copy_teacher_photos>},
    OpRow{"copysort", plain_op<copysort_layout>},
    OpRow{"copysotr", copysotr},
    OpRow{"buildvins"},
    OpRow{"buildalbums"},
    OpRow{"buildsotrvin"},
    OpRow{"uploadlayouts"},
    OpRow{"prepareprint"},
    OpRow{"exportjpg"},
    OpRow{"tmplvin"},
    OpRow{"aidownload"},
    OpRow{"retouch"},
    // Desktop only.
    OpRow{"prepare", prepare, false},
    OpRow{"upload", plain_op<upload_photos>, false},
    OpRow{"copychildren", plain_op<copy_children_photos>, false},
    OpRow{"tmplalbum", nullptr, false},
    OpRow{"uploadtemplate", nullptr, false},
};

constexpr OpRegistry REGISTRY{ROWS};

}  // namespace

const OpRegistry& operations() {
    return REGISTRY;
}

}  // namespace kev::ops
