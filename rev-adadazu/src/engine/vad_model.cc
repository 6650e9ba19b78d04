/*
 * Adopts the context without loading anything; unique_ptr skips the deleter for null.
 */
#include "engine/vad_model.h"

#include <whisper.h>

namespace rev {

VadModel::VadModel(whisper_vad_context* ctx) noexcept : ctx_(ctx) {}

void VadModel::Free::operator()(whisper_vad_context* ctx) const noexcept { whisper_vad_free(ctx); }

}  // namespace rev
