// Audio files through libsndfile, streamed block by block: a mono or stereo
// source, and a stereo sink writing into an AtomicOutput's temporary file.
#pragma once
#include "Files.h"
#include "Render.h"

#include <sndfile.h>
#include <string>
#include <vector>

namespace vorlen {

class SoundFileSource : public StereoSource {
public:
  // A CliError naming the file when it is missing, empty, not audio, or has
  // more than two channels.
  explicit SoundFileSource(const std::string &path);
  ~SoundFileSource() override;
  size_t Read(float *l, float *r, size_t n) override;
  double SampleRate() const override { return info_.samplerate; }
  int64_t Frames() const override { return info_.frames; }
  int Format() const { return info_.format; }
  // After `framesRead` frames came out of Read: empty when that is all the
  // header promised, else what was read of what it promised (in frames and
  // seconds, or in bytes of audio where frames cannot be told), for a
  // warning. A file cut short reads up to its cut: libsndfile fits its count
  // to the bytes there and says in its log what the header claimed.
  std::string Shortfall(int64_t framesRead) const;

private:
  std::string path_;
  SNDFILE *file_ = nullptr;
  SF_INFO info_{};
  std::vector<float> interleaved_;
};

// The libsndfile format for `outPath`: the container from its extension, the
// sample format from `sampleFormat` ("float", "pcm16", "pcm24") or else
// following the input's. Usage errors name the file or option.
int ChooseOutputFormat(const std::string &outPath, int inputFormat, const std::string &sampleFormat,
                       double sampleRate);

class SoundFileSink : public StereoSink {
public:
  SoundFileSink(const std::string &tempPath, const std::string &shownPath, int format,
                double sampleRate);
  ~SoundFileSink() override;
  void Write(const float *l, const float *r, size_t n) override;
  void Close(); // flushes; a CliError on failure
  int64_t Clipped() const { return clipped_; }

private:
  std::string shown_;
  SNDFILE *file_ = nullptr;
  bool integer_ = false;
  int64_t clipped_ = 0;
  std::vector<float> interleaved_;
};

} // namespace vorlen
