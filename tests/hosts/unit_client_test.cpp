// The unit client that every host face uses: opening from a bundle, the
// render in each of its buffer arrangements, parameters by name, state as
// bytes, and the words of each refusal. The echo linked into this program
// serves where the bundle is not the point.
#include "PluginParams.h"
#include "UnitClient.h"

#include "support/config_folder.h"
#include "support/host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using vorlen::CFHolder;
using vorlen::UnitClient;
using vorlen::UnitStatus;

// The effect's type, subtype and manufacturer codes with zero flags and mask; the bundle tests and
// the state rows below compare against this description.
const ComponentDescription kEcho{kVorlenType, kVorlenSubType, kVorlenManufacturer, 0, 0};

// Opened from the linked-in echo, stereo at 44.1 kHz, initialised.
// The effect seeds rand() from the clock when it is made; a seed given after
// opening and before initialising (which builds the tape model) makes the
// render repeatable.
void OpenEcho(UnitClient &client, UInt32 maxFrames = 512, unsigned seed = 9) {
  ASSERT_TRUE(client.Open(testhost::VorlenComponent()).Ok());
  ASSERT_TRUE(client.SetStereoFormat(44100.0).Ok());
  // The block size has to be set before Initialize: once the unit is initialised, a larger block
  // is refused with kAudioUnitErr_Initialized, as RefusalsComeWithTheirCodeAndWords checks with
  // 8192.
  ASSERT_TRUE(client.SetMaximumFrames(maxFrames).Ok());
  std::srand(seed);
  ASSERT_TRUE(client.Initialize().Ok());
}

// A component of the echo's description that refuses to open: a host that
// took the first component of that description would take it.
ComponentResult RefusingEntry(ComponentParameters *, Handle) { return memFullErr; }

TEST(UnitClient, OpensTheBundlesOwnComponentAndNamesWhatFails) {
  testhost::ConfigFolder config;
  // The refusing entry answers every call with memFullErr, so the unit can only be opened if Open
  // picks the component registered from the bundle itself.
  Component decoy = RegisterComponentEntry(&kEcho, "decoy", 1, &RefusingEntry);
  ASSERT_NE(decoy, nullptr);
  {
    UnitClient client;
    const UnitStatus s = client.Open(VORLEN_BUNDLE_PATH, kEcho);
    ASSERT_TRUE(s.Ok()) << s.Message();
    EXPECT_NE(client.GetComponent(), decoy);
    // Opening by path must register the bundle's own component rather than reuse the echo that is
    // linked into this test program.
    EXPECT_NE(client.GetComponent(), testhost::VorlenComponent()) << "not the linked-in echo";
    EXPECT_EQ(client.BundlePath(), VORLEN_BUNDLE_PATH);
    // A second client takes the same component without registering again.
    const long registered = CountComponents(const_cast<ComponentDescription *>(&kEcho));
    UnitClient second;
    ASSERT_TRUE(second.Open(VORLEN_BUNDLE_PATH, kEcho).Ok());
    EXPECT_EQ(second.GetComponent(), client.GetComponent());
    // An equal count shows that the second Open found the existing registration and did not add
    // another.
    EXPECT_EQ(CountComponents(const_cast<ComponentDescription *>(&kEcho)), registered);
  }
  UnregisterComponent(decoy);

  // A directory under the test's temporary folder that is never created, so the bundle path cannot
  // exist.
  const std::string missing = testing::TempDir() + "/nowhere/Vorlen.component";
  struct Row {
    const char *name;
    std::function<UnitStatus(UnitClient &)> open;
    const char *says;
  } rows[] = {
      {"no bundle there", [&](UnitClient &c) { return c.Open(missing, kEcho); }, missing.c_str()},
      {"no such unit in the bundle",
       [](UnitClient &c) {
         ComponentDescription other = kEcho;
         // Only the subtype is changed, so the bundle opens but holds no unit that matches this
         // description.
         other.componentSubType = MakeFourCC("Nope");
         return c.Open(VORLEN_BUNDLE_PATH, other);
       },
       "holds no aumf/Nope/Orv0 unit"},
      {"a component that refuses", [&](UnitClient &c) { return c.Open(decoy); },
       "does not open (error -108, out of memory)"},
      {"no component", [](UnitClient &c) { return c.Open(nullptr); }, "no component"},
  };
  // A fresh client for each row, so a failure in one row cannot leave a half-opened unit for the
  // next.
  for (const Row &row : rows) {
    UnitClient client;
    const UnitStatus s = row.open(client);
    EXPECT_FALSE(s.Ok()) << row.name;
    EXPECT_NE(s.Code(), noErr) << row.name;
    EXPECT_NE(s.Message().find(row.says), std::string::npos) << row.name << ": " << s.Message();
    // A failed Open must leave no unit behind, whatever the cause of the failure.
    EXPECT_EQ(client.Get(), nullptr) << row.name;
  }
}

// However the caller lays out its buffers, the same stream gives the same
// output bit for bit, and the caller's input is never written unless it is
// also the output.
TEST(UnitClient, EveryBufferArrangementRendersTheSameAndLeavesTheInputAlone) {
  testhost::ConfigFolder config;
  constexpr UInt32 kBlock = 256, kBlocks = 60;
  // Two channels of 256 × 60 = 15360 samples each, generated once and fed to every row unchanged.
  std::vector<float> stream[2];
  uint32_t seed = 3;
  for (auto &c : stream)
    for (UInt32 k = 0; k < kBlock * kBlocks; ++k) {
      // A linear congruential step that wraps mod 2^32, so the noise is the same on every run
      // without calling rand(), which the effect itself seeds.
      seed = seed * 1664525u + 1013904223u;
      // seed >> 8 is 0…2^24−1; divided by 2^23 that is 0…2, less 1 is −1…1, halved is −0.5…0.5;
      // for example, seed >> 8 = 2^23 gives 0.
      c.push_back(0.5f * (float(seed >> 8) / float(1u << 23) - 1.0f));
    }
  struct Row {
    const char *name;
    bool inPlace;           // output written over the input
    bool ownBuffers;        // the unit's own output buffers
    bool inPlaceProcessing; // the unit processes in its input buffers
  } rows[] = {
      {"out of place", false, false, false},
      {"in place", true, false, false},
      {"the unit's own buffers", false, true, false},
      {"in-place processing, out of place", false, false, true},
      {"in-place processing, the unit's own buffers", false, true, true},
  };
  std::vector<float> reference;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    UnitClient client;
    OpenEcho(client);
    // Set after OpenEcho has already initialised the unit; the rows vary this flag independently
    // of where the output goes.
    ASSERT_TRUE(client.SetInPlaceProcessing(row.inPlaceProcessing).Ok());
    std::vector<float> work[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> rendered;
    for (UInt32 b = 0; b < kBlocks; ++b) {
      for (int c = 0; c < 2; ++c)
        std::copy_n(stream[c].begin() + b * kBlock, kBlock, work[c].begin());
      const float *in[2] = {work[0].data(), work[1].data()};
      float *caller[2] = {out[0].data(), out[1].data()};
      // In place, the caller's output pointers are the input buffers themselves.
      if (row.inPlace) {
        caller[0] = work[0].data();
        caller[1] = work[1].data();
      }
      // A null output array asks the unit to render into its own buffers.
      ASSERT_EQ(client.Render(in, row.ownBuffers ? nullptr : caller, kBlock), noErr);
      for (int c = 0; c < 2; ++c) {
        // Output(c) is read in every arrangement, because it points to wherever the block actually
        // landed: the caller's buffers or the unit's own.
        rendered.insert(rendered.end(), client.Output(c), client.Output(c) + kBlock);
        if (!row.inPlace) {
          // Skipped in place, where the input is expected to hold the output.
          ASSERT_TRUE(std::equal(work[c].begin(), work[c].end(), stream[c].begin() + b * kBlock))
              << "the input of block " << b << " was written over";
        }
      }
    }
    // Each call advances the sample time by its frame count: 60 blocks of 256 give 15360.
    EXPECT_EQ(client.SampleTime(), double(kBlock * kBlocks));
    // The first row becomes the reference; the energy check makes sure it is not silence, which
    // every row would match trivially.
    if (reference.empty()) {
      reference = rendered;
      double energy = 0;
      for (float x : rendered) {
        ASSERT_TRUE(std::isfinite(x));
        energy += double(x) * x;
      }
      EXPECT_GT(energy, 1.0) << "the echo renders sound";
    } else {
      // An exact comparison holds because each client is seeded with 9 before Initialize, so every
      // row builds the same tape model.
      EXPECT_TRUE(rendered == reference) << "the arrangement changed the output";
    }
  }
}

TEST(UnitClient, RefusalsComeWithTheirCodeAndWords) {
  testhost::ConfigFolder config;
  struct Row {
    const char *name;
    std::function<UnitStatus(UnitClient &)> call;
    OSStatus code;
    const char *says;
  } rows[] = {
      {"a rate of 0 Hz", [](UnitClient &c) { return c.SetStereoFormat(0.0); },
       kAudioUnitErr_FormatNotSupported, "stereo float at 0 Hz"},
      {"no block at all", [](UnitClient &c) { return c.SetMaximumFrames(0); },
       kAudioUnitErr_InvalidPropertyValue, "0 frames per render call"},
      {"a larger block once initialised",
       [](UnitClient &c) {
         UnitStatus s = c.Initialize();
         // Initialize first, so the 8192-frame request meets an initialised unit; if initialising
         // fails, that status is what gets checked.
         return s.Ok() ? c.SetMaximumFrames(8192) : s;
       },
       kAudioUnitErr_Initialized, "8192 frames per render call (error -10849, already"},
  };
  for (const Row &row : rows) {
    UnitClient client;
    ASSERT_TRUE(client.Open(testhost::VorlenComponent()).Ok());
    const UnitStatus s = row.call(client);
    EXPECT_EQ(s.Code(), row.code) << row.name;
    EXPECT_NE(s.Message().find(row.says), std::string::npos) << row.name << ": " << s.Message();
  }

  // The render thread's refusals are bare codes, put in words by ErrorText.
  UnitClient client;
  ASSERT_TRUE(client.Open(testhost::VorlenComponent()).Ok());
  std::vector<float> buffer(1024);
  // One buffer serves as both input and output on both channels; these renders are expected only
  // to be refused.
  const float *in[2] = {buffer.data(), buffer.data()};
  float *out[2] = {buffer.data(), buffer.data()};
  // Rendered before Initialize: the code comes back bare and is put into words by ErrorText.
  const OSStatus early = client.Render(in, out, 64);
  EXPECT_EQ(early, kAudioUnitErr_Uninitialized);
  EXPECT_STREQ(vorlen::ErrorText(early), "not initialised");
  ASSERT_TRUE(client.SetMaximumFrames(512).Ok());
  ASSERT_TRUE(client.Initialize().Ok());
  // One frame over the 512 set above.
  const OSStatus large = client.Render(in, out, 513);
  EXPECT_EQ(large, kAudioUnitErr_TooManyFramesToProcess);
  EXPECT_STREQ(vorlen::ErrorText(large), "too many frames for one render call");
}

TEST(UnitClient, FindsParametersByNameOrIdAndShowsTheirValues) {
  testhost::ConfigFolder config;
  UnitClient client;
  OpenEcho(client);
  // The client lists exactly one entry per parameter the effect declares.
  ASSERT_EQ(client.Parameters().size(), size_t(kNumParams));
  struct Row {
    const char *key;
    AudioUnitParameterID id;
  } rows[] = {{"Swell", 0}, {"sWELL", 0}, {"head 1", 4}, {"4", 4}, {"7", 7}};
  for (const Row &row : rows) {
    const UnitClient::Parameter *p = nullptr;
    const UnitStatus s = client.FindParameter(row.key, p);
    ASSERT_TRUE(s.Ok()) << row.key << ": " << s.Message();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, row.id) << row.key;
  }
  // An unknown name, an id past 7, a leading space, trailing characters and the empty string are
  // all refused, and the message lists the valid names and the index range.
  for (const char *unknown : {"Feedback", "8", " 4", "4x", ""}) {
    const UnitClient::Parameter *p = nullptr;
    const UnitStatus s = client.FindParameter(unknown, p);
    EXPECT_EQ(s.Code(), kAudioUnitErr_InvalidParameter) << unknown;
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(s.Message().find("\"Head 2\""), std::string::npos) << s.Message();
    EXPECT_NE(s.Message().find("index 0-7"), std::string::npos) << s.Message();
  }
  ASSERT_EQ(client.SetParameter(1, 0.25f), noErr);
  AudioUnitParameterValue v = -1;
  ASSERT_EQ(client.GetParameter(1, v), noErr);
  EXPECT_EQ(v, 0.25f);
  EXPECT_NE(client.ValueText(1, 0.25f), "");
  // An id that no parameter has is refused on read as well.
  EXPECT_EQ(client.GetParameter(99, v), kAudioUnitErr_InvalidParameter);
}

// The saved bytes of one unit restore into another; a refused state changes
// nothing and says why.
TEST(UnitClient, StateRoundTripsAsBytesAndRefusalsChangeNothing) {
  testhost::ConfigFolder config;
  const float values[8] = {0.1f, 0.9f, 0.25f, 0.75f, 1.0f, 0.0f, 1.0f, 1.0f};
  UnitClient source;
  OpenEcho(source);
  // Each id gets a different value, so a state that restored values under the wrong ids would fail
  // the comparison below.
  for (AudioUnitParameterID id = 0; id < 8; ++id)
    ASSERT_EQ(source.SetParameter(id, values[id]), noErr);
  CFHolder<CFDataRef> xml;
  ASSERT_TRUE(source.SaveStateXml(xml).Ok());
  const std::string saved(reinterpret_cast<const char *>(CFDataGetBytePtr(xml.get())),
                          size_t(CFDataGetLength(xml.get())));
  ASSERT_NE(saved.find("<plist"), std::string::npos);

  // The same state with one key changed, as XML.
  auto edited = [&](const char *key, CFTypeRef value) {
    // Each edit parses the original saved bytes again, so the two edits never build on each other.
    CFHolder<CFPropertyListRef> plist;
    EXPECT_TRUE(vorlen::ReadPropertyList(saved.data(), saved.size(), plist).Ok());
    CFHolder<CFMutableDictionaryRef> copy(
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(plist.get())));
    CFHolder<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    CFDictionarySetValue(copy.get(), k.get(), value);
    CFHolder<CFDataRef> out;
    EXPECT_TRUE(vorlen::WritePropertyListXml(copy.get(), out).Ok());
    return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(out.get())),
                       size_t(CFDataGetLength(out.get())));
  };
  // The subtype is stored as a signed 32-bit number under "subtype", so the foreign one is built
  // in the same form.
  SInt32 other = SInt32(MakeFourCC("Othr"));
  CFHolder<CFNumberRef> otherSubtype(CFNumberCreate(nullptr, kCFNumberSInt32Type, &other));
  const std::string foreign = edited("subtype", otherSubtype.get());
  // Swell's value in the parameter block (scope, element, count, then id
  // and value, big-endian) made not a number.
  std::string nan;
  {
    CFHolder<CFPropertyListRef> plist;
    ASSERT_TRUE(vorlen::ReadPropertyList(saved.data(), saved.size(), plist).Ok());
    auto data = static_cast<CFDataRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("data")));
    ASSERT_NE(data, nullptr);
    std::vector<UInt8> blob(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    // The first parameter's value sits at bytes 16 to 19, after the four fields that come before
    // it, so the blob needs at least 20 bytes.
    ASSERT_GE(blob.size(), 20u);
    const UInt8 quietNaN[4] = {0x7F, 0xC0, 0, 0};
    std::copy(quietNaN, quietNaN + 4, blob.begin() + 16);
    CFHolder<CFDataRef> changed(CFDataCreate(nullptr, blob.data(), CFIndex(blob.size())));
    nan = edited("data", changed.get());
  }

  UnitClient target;
  OpenEcho(target);
  // Restored into a separately opened unit, so the values can only come from the saved bytes.
  ASSERT_TRUE(target.RestoreStateData(saved.data(), saved.size()).Ok());
  for (AudioUnitParameterID id = 0; id < 8; ++id) {
    AudioUnitParameterValue v = -1;
    ASSERT_EQ(target.GetParameter(id, v), noErr);
    EXPECT_EQ(v, values[id]) << "parameter " << id;
  }
  // Swell becomes 0.5, a value the saved state does not hold (it has 0.1), so any refused state
  // that still applied its values would show in the check below.
  ASSERT_EQ(target.SetParameter(0, 0.5f), noErr);

  struct Row {
    const char *name;
    std::string bytes;
    OSStatus code;
    const char *says;
  } rows[] = {
      {"not a property list", "hello", vorlen::kStateNotPropertyList, "not a property list"},
      {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
       vorlen::kStateNotDictionary, "not a dictionary"},
      {"another unit's", foreign, vorlen::kStateOfAnotherUnit, "another unit ('Othr' by 'Orv0')"},
      {"a value that is not a number", nan, kAudioUnitErr_InvalidPropertyValue,
       "not a finite number"},
  };
  for (const Row &row : rows) {
    // All rows go to the same target; Swell still reading 0.5 after each refusal shows that none
    // of them changed it.
    const UnitStatus s = target.RestoreStateData(row.bytes.data(), row.bytes.size());
    EXPECT_EQ(s.Code(), row.code) << row.name;
    EXPECT_NE(s.Message().find(row.says), std::string::npos) << row.name << ": " << s.Message();
    AudioUnitParameterValue v = -1;
    ASSERT_EQ(target.GetParameter(0, v), noErr);
    EXPECT_EQ(v, 0.5f) << row.name << ": the refused state changed the unit";
  }
}

} // namespace
