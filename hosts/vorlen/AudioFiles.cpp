#include "AudioFiles.h"

#include "Cli.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace vorlen {

namespace {

struct Container {
  const char *ext;
  int major;
};
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"aif", SF_FORMAT_AIFF},  {"aiff", SF_FORMAT_AIFF},
    {"aifc", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC}, {"ogg", SF_FORMAT_OGG},
    {"oga", SF_FORMAT_OGG},   {"caf", SF_FORMAT_CAF},   {"au", SF_FORMAT_AU},
    {"snd", SF_FORMAT_AU},    {"w64", SF_FORMAT_W64},   {"rf64", SF_FORMAT_RF64},
};

bool IsIntegerSubtype(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_FLOAT:
  case SF_FORMAT_DOUBLE:
  case SF_FORMAT_VORBIS:
  case SF_FORMAT_OPUS:
    return false;
  default:
    return true;
  }
}

bool Valid(int format, double rate) {
  SF_INFO info{};
  info.format = format;
  info.channels = 2;
  info.samplerate = static_cast<int>(rate);
  return sf_format_check(&info) != 0;
}

} // namespace

SoundFileSource::SoundFileSource(const std::string &path) : path_(path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    Failure(path + ": no such file");
  if (S_ISDIR(st.st_mode))
    Failure(path + ": is a folder, not an audio file");
  if (S_ISREG(st.st_mode) && st.st_size == 0)
    Failure(path + ": empty file, not audio");
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (!file_)
    Failure(path + ": not an audio file libsndfile reads (" + sf_strerror(nullptr) + ")");
  std::string problem;
  if (info_.channels > 2)
    problem = "has " + std::to_string(info_.channels) +
              " channels; the echo takes mono or stereo (mix it down first)";
  else if (info_.channels < 1 || info_.samplerate <= 0)
    problem = "no usable channels or sample rate";
  else if (info_.frames == 0)
    problem = "holds no audio frames";
  if (!problem.empty()) {
    sf_close(file_); // the destructor does not run for a failed constructor
    file_ = nullptr;
    Failure(path + ": " + problem);
  }
}

SoundFileSource::~SoundFileSource() {
  if (file_)
    sf_close(file_);
}

size_t SoundFileSource::Read(float *l, float *r, size_t n) {
  const size_t ch = static_cast<size_t>(info_.channels);
  if (interleaved_.size() < n * ch)
    interleaved_.resize(n * ch);
  sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(n));
  if (got < 0)
    Failure(path_ + ": read error (" + sf_strerror(file_) + ")");
  for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
    l[i] = interleaved_[i * ch];
    r[i] = interleaved_[i * ch + ch - 1];
  }
  return static_cast<size_t>(got);
}

int ChooseOutputFormat(const std::string &outPath, int inputFormat, const std::string &sampleFormat,
                       double rate) {
  size_t dot = outPath.find_last_of('.');
  size_t slash = outPath.find_last_of('/');
  std::string ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                        ? ""
                        : Lower(outPath.substr(dot + 1));
  int major = 0;
  for (const auto &c : kContainers)
    if (ext == c.ext)
      major = c.major;
  if (!major)
    UsageError(outPath + ": unknown output type '" + ext +
               "' (use .wav, .aiff, .flac, .ogg, .caf, .au, .w64 or .rf64)");

  if (major == SF_FORMAT_OGG) {
    if (!sampleFormat.empty())
      UsageError("--format " + sampleFormat + ": an Ogg file holds only Vorbis");
    return major | SF_FORMAT_VORBIS;
  }
  int sub;
  if (sampleFormat == "float")
    sub = SF_FORMAT_FLOAT;
  else if (sampleFormat == "pcm16")
    sub = SF_FORMAT_PCM_16;
  else if (sampleFormat == "pcm24")
    sub = SF_FORMAT_PCM_24;
  else if (!sampleFormat.empty())
    UsageError("--format " + sampleFormat + ": expected float, pcm16 or pcm24");
  else {
    switch (inputFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
      sub = SF_FORMAT_FLOAT;
      break;
    case SF_FORMAT_PCM_24:
      sub = SF_FORMAT_PCM_24;
      break;
    case SF_FORMAT_PCM_32:
      sub = SF_FORMAT_PCM_32;
      break;
    default:
      sub = SF_FORMAT_PCM_16;
      break;
    }
  }
  if (Valid(major | sub, rate))
    return major | sub;
  if (!sampleFormat.empty())
    UsageError("--format " + sampleFormat + ": not possible in a ." + ext + " file");
  // The container cannot hold the input's sample format (float in FLAC, say).
  for (int fallback : {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16})
    if (Valid(major | fallback, rate))
      return major | fallback;
  Failure(outPath + ": a ." + ext + " file cannot hold stereo at " +
          std::to_string(static_cast<long>(rate)) + " Hz");
}

SoundFileSink::SoundFileSink(const std::string &tempPath, const std::string &shownPath, int format,
                             double rate)
    : shown_(shownPath), integer_(IsIntegerSubtype(format)) {
  SF_INFO info{};
  info.format = format;
  info.channels = 2;
  info.samplerate = static_cast<int>(rate);
  file_ = sf_open(tempPath.c_str(), SFM_WRITE, &info);
  if (!file_)
    Failure(shown_ + ": cannot write (" + sf_strerror(nullptr) + ")");
  // Integer output saturates instead of wrapping around.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No peak chunk in float files: it carries the time of writing, so the same
  // seeded render would give a different file every second.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

SoundFileSink::~SoundFileSink() {
  if (file_)
    sf_close(file_);
}

void SoundFileSink::Write(const float *l, const float *r, size_t n) {
  if (interleaved_.size() < n * 2)
    interleaved_.resize(n * 2);
  for (size_t i = 0; i < n; ++i) {
    interleaved_[2 * i] = l[i];
    interleaved_[2 * i + 1] = r[i];
    if (integer_) {
      clipped_ += (std::fabs(l[i]) > 1.0f) + (std::fabs(r[i]) > 1.0f);
    }
  }
  sf_count_t put = sf_writef_float(file_, interleaved_.data(), static_cast<sf_count_t>(n));
  if (put != static_cast<sf_count_t>(n))
    Failure(shown_ + ": write error (" + sf_strerror(file_) + ")");
}

void SoundFileSink::Close() {
  if (!file_)
    return;
  sf_write_sync(file_);
  int r = sf_close(file_);
  file_ = nullptr;
  if (r != 0)
    Failure(shown_ + ": error finishing the file (" + sf_error_number(r) + ")");
}

} // namespace vorlen
