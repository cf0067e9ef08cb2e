/*
 * Reads and writes audio files through libsndfile for the command-line host. SoundFileSource
 * checks the file when it is constructed, and Read then splits each interleaved block into left
 * and right buffers. Once reading stops, Shortfall compares the frames read with what the header,
 * or libsndfile's log about the header, promised. ChooseOutputFormat picks the container and
 * sample format from the output's extension and options, and its result is meant for
 * SoundFileSink. The sink interleaves blocks, counts the samples an integer format will clip, and
 * reports a failure on finishing only through Close. Errors go out as CliError through UsageError
 * and Failure.
 */
#include "AudioFiles.h"

#include "Cli.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace vorlen {

namespace {

// Maps a lowercase output extension to its libsndfile major format; several extensions share one
// container.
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

// True for every subtype except float, double, Vorbis and Opus; the sink counts out-of-range
// samples only for these integer subtypes, because they saturate.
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

// Asks libsndfile whether a stereo file of this format at this rate can be written; the rate is
// truncated to whole hertz.
bool Valid(int format, double rate) {
  SF_INFO info{};
  info.format = format;
  info.channels = 2;
  info.samplerate = static_cast<int>(rate);
  return sf_format_check(&info) != 0;
}

// Bytes per frame of an uncompressed sample format; 0 for the others.
int64_t BytesPerFrame(int format, int channels) {
  int bytes = 0;
  switch (format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
  case SF_FORMAT_ULAW:
  case SF_FORMAT_ALAW:
    bytes = 1;
    break;
  case SF_FORMAT_PCM_16:
    bytes = 2;
    break;
  case SF_FORMAT_PCM_24:
    bytes = 3;
    break;
  case SF_FORMAT_PCM_32:
  case SF_FORMAT_FLOAT:
    bytes = 4;
    break;
  case SF_FORMAT_DOUBLE:
    bytes = 8;
    break;
  }
  // For example, PCM_24 stereo gives 3 × 2 = 6. Compressed subtypes stay 0, and Shortfall reads
  // that as frames that cannot be told from bytes.
  return int64_t(bytes) * channels;
}

// What libsndfile's log says a header promised where the file holds less,
// one of:
//   data : 19200 (should be 9578)      WAV: bytes of audio
//   *** Frame count read from 'COMM' chunk (4800) not equal to ...   AIFF
//   *** Calculated frame count 2387 does not match value from 'ds64' chunk of 4800.   RF64
struct Promise {
  int64_t frames = -1; // when the header gives frames
  int64_t bytes = -1;  // when it gives bytes of audio data
  // The bytes the file actually holds, from the same data line as bytes; -1 otherwise.
  int64_t present = -1;
};

// Scans the log line by line, and a later matching line overwrites an earlier one. A data line
// counts only when its header figure exceeds what is present: "data : 19200 (should be 9578)"
// gives bytes 19200 and present 9578.
Promise PromiseInLog(const std::string &log) {
  Promise p;
  size_t begin = 0;
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos)
      end = log.size();
    const std::string line = log.substr(begin, end - begin);
    // Steps past the newline; on the last line begin goes beyond the size, which ends the loop.
    begin = end + 1;
    long long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "data : %lld (should be %lld)", &a, &b) == 2) {
      // 0xFFFFFFFF and 0x7FFFFFFF: a stream's writer did not know the length.
      if (a > b && a != 0xFFFFFFFFLL && a != 0x7FFFFFFFLL) {
        p.bytes = a;
        p.present = b;
      }
    } else if (size_t at = line.find("from 'COMM' chunk ("); at != std::string::npos) {
      // Parses from the found text onward, so whatever precedes it on the line does not matter;
      // the AIFF example gives frames 4800.
      if (std::sscanf(line.c_str() + at, "from 'COMM' chunk (%lld)", &a) == 1)
        p.frames = a;
    } else if (size_t at = line.find("from 'ds64' chunk of "); at != std::string::npos) {
      if (std::sscanf(line.c_str() + at, "from 'ds64' chunk of %lld", &a) == 1)
        p.frames = a;
    }
  }
  return p;
}

} // namespace

// Checks with stat first, so a missing path, a folder or a zero-byte regular file gets its own
// message before libsndfile sees it; Failure throws, so each failed check ends construction.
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
  // The checks run in order (more than two channels, then no channels or a bad rate, then no
  // frames), and only the first problem found is reported.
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
  // The buffer only grows, so later blocks of the same size reuse it.
  if (interleaved_.size() < n * ch)
    interleaved_.resize(n * ch);
  // got falls short of n at the end of the file; only a negative count is an error.
  sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(n));
  if (got < 0)
    Failure(path_ + ": read error (" + sf_strerror(file_) + ")");
  for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
    l[i] = interleaved_[i * ch];
    // The right output takes the last channel: a mono file (ch 1) feeds the same sample to both
    // sides, a stereo file its second channel.
    r[i] = interleaved_[i * ch + ch - 1];
  }
  return static_cast<size_t>(got);
}

// Tries three sources in turn: the frame count libsndfile reports, then a frame count found in the
// log, then a byte count from the log. The result is empty when none of them shows more than was
// read.
std::string SoundFileSource::Shortfall(int64_t framesRead) const {
  auto frames = [&](int64_t n) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", double(n) / info_.samplerate);
    return std::to_string(n) + (n == 1 ? " frame (" : " frames (") + seconds + " s)";
  };
  const std::string start = "the file ends early: read " + frames(framesRead);
  // A reader that stopped before the count the header gave.
  if (info_.frames > 0 && info_.frames != SF_COUNT_MAX && framesRead < info_.frames)
    return start + " of the " + frames(info_.frames) + " its header promises";
  // The log is copied into a fixed 8192-byte buffer, then cut at its first NUL to leave only the
  // text libsndfile wrote.
  std::string log(8192, '\0');
  sf_command(file_, SFC_GET_LOG_INFO, log.data(), int(log.size()));
  log.resize(std::strlen(log.c_str()));
  Promise p = PromiseInLog(log);
  const int64_t perFrame = BytesPerFrame(info_.format, info_.channels);
  // A WAV log gives only bytes; with an uncompressed format they become frames. For example, 19200
  // bytes of 16-bit stereo is 19200 / 4 = 4800 frames.
  if (p.frames < 0 && p.bytes > 0 && perFrame > 0)
    p.frames = p.bytes / perFrame;
  if (p.frames > framesRead)
    return start + " of the " + frames(p.frames) + " its header promises";
  // Bytes that could not become frames, as with compressed audio, are reported as bytes.
  if (p.bytes > 0)
    return start + ", " + std::to_string(p.present) + " of the " + std::to_string(p.bytes) +
           " bytes of audio its header promises";
  return "";
}

// Resolves the container from the extension, then the sample format from an explicit --format or
// else from the input's subtype. When that pair cannot be written and no format was asked for,
// 24-bit and then 16-bit PCM are tried.
int ChooseOutputFormat(const std::string &outPath, int inputFormat, const std::string &sampleFormat,
                       double rate) {
  size_t dot = outPath.find_last_of('.');
  size_t slash = outPath.find_last_of('/');
  // The extension counts only when its dot follows the last slash, so "takes.v2/out" has none and
  // is rejected.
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

  // An Ogg container takes only Vorbis here, so any --format is an error.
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
    // Float and lossy inputs become float; 24-bit, 32-bit and 8-bit PCM keep their subtype;
    // anything else, such as 16-bit PCM or ulaw, becomes 16-bit PCM.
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
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
      sub = inputFormat & SF_FORMAT_SUBMASK;
      break;
    default:
      sub = SF_FORMAT_PCM_16;
      break;
    }
  }
  if (Valid(major | sub, rate))
    return major | sub;
  // An explicit format is never silently replaced by a fallback.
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
      // Counts samples, not frames: a frame clipped on both sides adds 2, and a magnitude of
      // exactly 1.0 is not counted.
      clipped_ += (std::fabs(l[i]) > 1.0f) + (std::fabs(r[i]) > 1.0f);
    }
  }
  sf_count_t put = sf_writef_float(file_, interleaved_.data(), static_cast<sf_count_t>(n));
  // A short write is a failure, unlike a short read.
  if (put != static_cast<sf_count_t>(n))
    Failure(shown_ + ": write error (" + sf_strerror(file_) + ")");
}

void SoundFileSink::Close() {
  if (!file_)
    return;
  sf_write_sync(file_);
  int r = sf_close(file_);
  // Cleared before the result is checked, so the destructor does not close the file again and a
  // second Close does nothing.
  file_ = nullptr;
  if (r != 0)
    Failure(shown_ + ": error finishing the file (" + sf_error_number(r) + ")");
}

} // namespace vorlen
