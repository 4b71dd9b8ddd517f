// The AI retouch engine as the desktop's glue and the command line use it.
//
//   run_retouch_op(client, order, chain, base_dir, sender)      the run (one Done)
//   open_retouch_session(client, base_dir, order, sender)       adopt, resume, restore
//   resume_pending_retouch(client, base_dir, order, sender)     jobs of an earlier session
//   restore_unsent_originals(order, base_dir)                   names moved back
//   download_ai_results(client, order, sender), probe_jpg_ready(client, album_id)
//   list_retouch_frames(order_folder), RUNNING_JOBS and running_jobs_*
//   retouch_capacity(config)                                    the window's queue line
//   RetouchOptions, load/save_retouch_options, build_retouch_chain, pending_counts
//   check_retouch_rights(client, album_id, frames), retouch_price_text, retouch_reason_text
#pragma once

#include "ops/retouch/ai_download.h"
#include "ops/retouch/frames.h"
#include "ops/retouch/options.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/resume.h"
#include "ops/retouch/rights.h"
#include "ops/retouch/run.h"
#include "ops/retouch/service_client.h"
#include "ops/retouch/session.h"
