// Placeholder bodies until the operations land.
#include "ops/files/children_copy.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"
#include "ops/files/upload.h"

namespace kev::ops {

void upload_photos(api::ApiClient&, const ActiveOrder&, const OpSender& sender) {
    sender.done_err("не реализовано");
}
// Order and sender come by value, so the task has its own for as long as it runs.
void op_task_upload(api::SharedApiClient client, ActiveOrder order, OpSender sender) {
    // Held until upload_photos returns, so tasks that take this mutex use the one client in turn.
    // upload_photos takes no lock of its own.
    std::lock_guard lock(client->mutex);
    upload_photos(*client->client, order, sender);
}
void copy_children_photos(api::ApiClient&, const ActiveOrder&, const OpSender& sender) {
    sender.done_err("не реализовано");
}
void op_task_copy_children(api::SharedApiClient client, ActiveOrder order, OpSender sender) {
    // The same mutex as in op_task_upload: with one shared client, the second task waits here
    // until the first has finished.
    std::lock_guard lock(client->mutex);
    copy_children_photos(*client->client, order, sender);
}
void copy_teacher_photos(api::ApiClient&, const ActiveOrder&, const OpSender& sender) {
    sender.done_err("не реализовано");
}
void copysort_layout(api::ApiClient&, const ActiveOrder&, const OpSender& sender) {
    sender.done_err("не реализовано");
}
void prepare_teacher_portraits(api::ApiClient&, const ActiveOrder&, const std::filesystem::path&,
                               const OpSender& sender) {
    sender.done_err("не реализовано");
}

}  // namespace kev::ops
