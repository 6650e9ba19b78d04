// Ownership of a loaded voice-activity model.
#ifndef REV_ENGINE_VAD_MODEL_H_
#define REV_ENGINE_VAD_MODEL_H_

#include <memory>

struct whisper_vad_context;

namespace rev {

// Owns a loaded voice-activity model; frees it with whisper_vad_free when
// dropped. Move-only. The owner runs its detections through get().
class VadModel {
 public:
  // Takes ownership of `ctx` (may be null: an empty model).
  explicit VadModel(whisper_vad_context* ctx) noexcept;

  VadModel(VadModel&&) noexcept = default;
  VadModel& operator=(VadModel&&) noexcept = default;
  VadModel(const VadModel&) = delete;
  VadModel& operator=(const VadModel&) = delete;
  ~VadModel() = default;

  // The context for the library's VAD calls; stays owned by this object.
  whisper_vad_context* get() const noexcept { return ctx_.get(); }

 private:
  struct Free {
    void operator()(whisper_vad_context* ctx) const noexcept;
  };
  std::unique_ptr<whisper_vad_context, Free> ctx_;
};

}  // namespace rev

#endif  // REV_ENGINE_VAD_MODEL_H_
