// The conversion of the device rate to the 16 kHz the recogniser takes.
#ifndef REV_CAPTURE_TO_SIXTEEN_K_H_
#define REV_CAPTURE_TO_SIXTEEN_K_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rev {

// Converts a mono stream at the device rate to 16000 Hz in fixed blocks of
// 1024 input samples. At 16000 Hz it passes samples through unchanged; at
// any other rate a high-quality converter keeps the response flat (within
// 0.1 dB) to 7 kHz and attenuates everything above 8 kHz by more than 80 dB.
// The converter's delay is not compensated. Samples that do not yet fill a
// block wait for the next call.
class ToSixteenK {
 public:
  static constexpr uint32_t kOutputRate = 16000;
  static constexpr size_t kBlock = 1024;

  // A stage for the given device rate; the converter's error text when it
  // cannot be created (rate 0 included).
  static std::expected<ToSixteenK, std::string> create(uint32_t device_rate);

  ToSixteenK(ToSixteenK&&) noexcept;
  ToSixteenK& operator=(ToSixteenK&&) noexcept;
  ~ToSixteenK();

  // Appends the 16 kHz samples that `input` completes to `out`. Without a
  // converter that is `input` itself; with one, every complete block of 1024
  // pending samples is converted (a block the converter fails on is lost).
  void process(std::span<const float> input, std::vector<float>& out);

  // Ends the input: appends to `out` the conversion of the samples still
  // pending (less than a block) and whatever the converter holds back, so
  // the stream's audio reaches its end. The stage takes no input after it.
  void drain(std::vector<float>& out);

  bool has_converter() const { return converter_ != nullptr; }
  uint32_t device_rate() const { return device_rate_; }
  size_t pending() const { return pending_.size(); }

 private:
  struct Converter;
  ToSixteenK(uint32_t device_rate, std::unique_ptr<Converter> converter);

  uint32_t device_rate_;
  std::unique_ptr<Converter> converter_;
  std::vector<float> pending_;
};

}  // namespace rev

#endif  // REV_CAPTURE_TO_SIXTEEN_K_H_
