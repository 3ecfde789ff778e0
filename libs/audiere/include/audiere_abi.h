/* The decoding library's binary interface: 21 entry points, two optional ones beside them, and
 * the reference-counted objects they hand out. One header, shared by libaudiere.so and by the tool
 * that loads it, so that the two sides cannot disagree.
 *
 * Conventions
 * - Every integer argument and result is 32 bits wide. Boolean arguments are 32-bit integers
 *   (0 = false), so that the argument sizes match the stdcall decoration of the Windows build.
 * - Objects are reference counted. An object returned by an entry point holds no reference that
 *   belongs to the caller: the caller calls ref() to keep it and unref() to give it back; the
 *   last unref() frees it. An object that is never ref()'d is leaked, not freed.
 * - A null result means failure; only AdrGetOpenFailure (optional) says more, of an open.
 * - This library decodes and does not play: the entry points that need playback hardware
 *   (devices, sounds, sound effects, CD, MIDI) report no devices and return null.
 */
#ifndef XAPACK_AUDIERE_ABI_H
#define XAPACK_AUDIERE_ABI_H

#include <cstdint>

#if defined(_WIN32)
/* The DLL's .def file names its exports exactly (the decorated or plain names the tool asks
 * GetProcAddress for); the tool never links against the DLL. */
#define ADR_CALL __stdcall
#define ADR_EXPORT
#else
#define ADR_CALL
#define ADR_EXPORT __attribute__((visibility("default")))
#endif

namespace adr {

/* Why an open failed: the value returned by AdrGetOpenFailure. */
enum OpenFailure : std::int32_t {
  OPEN_NO_FAILURE = 0,
  OPEN_NO_AUDIO = 1,
  OPEN_READ_FAILED = 2,
  OPEN_OUT_OF_MEMORY = 3,
};

/* Sample formats: the value returned by SampleSource::getFormat and taken by
 * AdrGetSampleSize. Samples are little-endian and interleaved by frame. */
enum SampleFormat : std::int32_t {
  SF_U8 = 0,  /* unsigned 8-bit, 1 byte */
  SF_S16 = 1, /* signed 16-bit, 2 bytes */
  SF_S24 = 2, /* signed 24-bit packed, 3 bytes */
  SF_S32 = 3, /* signed 32-bit, 4 bytes */
  SF_F32 = 4, /* IEEE float, 4 bytes, nominal range -1..1 */
  SF_F64 = 5, /* IEEE double, 8 bytes, nominal range -1..1 */
};

/* File formats for AdrOpenSampleSource. Only detection is offered: the format is always found
 * from the file's content, never from its name. */
enum FileFormat : std::int32_t {
  FF_AUTODETECT = 0,
};

/* Shared base of every object. */
class RefCounted {
 public:
  virtual void ADR_CALL ref() = 0;
  virtual void ADR_CALL unref() = 0;

 protected:
  ~RefCounted() = default;
};

/* A stream of audio frames. */
class SampleSource : public RefCounted {
 public:
  /* Channel count, frames per second, and one of SampleFormat. */
  virtual void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                                  std::int32_t* sample_format) = 0;
  /* Reads up to frame_count whole frames into buffer, interleaved, in the reported format, and
   * moves past them: min(frame_count, getLength() - getPosition()) frames. Where the file's
   * data cannot be decoded (damaged or missing), the decoder goes on where it can and those
   * frames are delivered as silence at their own place, so that what follows keeps its time.
   * Returns the number of frames really decoded, which leaves out such frames (see
   * AdrGetSourceDamage); 0 at the end or for a count of 0 or less. */
  virtual std::int32_t ADR_CALL read(std::int32_t frame_count, void* buffer) = 0;
  /* Goes back to the first frame (setPosition(0)). */
  virtual void ADR_CALL reset() = 0;
  /* Nonzero when setPosition works. A source opened from a pipe or FIFO is not seekable: its
   * bytes are given back as they are decoded, so it reads from the start once. On such a source
   * setPosition moves forward by decoding, and a move back (reset() once a frame has been read,
   * also after the end) ends it: read then delivers nothing more and getPosition() is the
   * length. */
  virtual std::int32_t ADR_CALL isSeekable() = 0;
  /* Moves to a frame; positions past the end are clamped to the end. */
  virtual void ADR_CALL setPosition(std::int32_t position) = 0;
  /* The frame that the next read starts at. */
  virtual std::int32_t ADR_CALL getPosition() = 0;
  /* Length in frames: exactly the number of frames that reading from the start delivers.
   * 0 for endless sources (tones, noise). */
  virtual std::int32_t ADR_CALL getLength() = 0;

 protected:
  ~SampleSource() = default;
};

/* A source that plays its inner source and jumps at its loop points. It holds a reference to
 * the inner source; format, position, seeking and length are the inner source's. Loop points
 * work only on a seekable inner source; reset() also restores their loop counts. */
class LoopPointSource : public SampleSource {
 public:
  /* Adds a loop point: on reaching frame `location` (1 or more), jump to `target`, `loop_count`
   * times (0 = forever). A point that jumps to itself, or has negative values, is ignored.
   * Points are kept in order of location; removeLoopPoint takes an index in that order. */
  virtual void ADR_CALL addLoopPoint(std::int32_t location, std::int32_t target,
                                     std::int32_t loop_count) = 0;
  virtual void ADR_CALL removeLoopPoint(std::int32_t index) = 0;
  virtual std::int32_t ADR_CALL getLoopPointCount() = 0;

 protected:
  ~LoopPointSource() = default;
};

/* A whole sound held in memory. */
class SampleBuffer : public RefCounted {
 public:
  virtual void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                                  std::int32_t* sample_format) = 0;
  virtual std::int32_t ADR_CALL getLength() = 0; /* frames */
  virtual const void* ADR_CALL getSamples() = 0;
  /* A new source reading this buffer from its start (no reference of the caller's yet). */
  virtual SampleSource* ADR_CALL openStream() = 0;

 protected:
  ~SampleBuffer() = default;
};

/* A readable byte stream: a file on disk or a block of memory. */
class File : public RefCounted {
 public:
  enum SeekMode : std::int32_t { BEGIN = 0, CURRENT = 1, END = 2 };
  /* Returns the number of bytes read, 0 at the end or on error (0 before the end, as seek()
   * and tell() show it, is taken for an error: see AdrGetOpenFailure). */
  virtual std::int32_t ADR_CALL read(void* buffer, std::int32_t size) = 0;
  /* Returns the number of bytes written, 0 on error or for a read-only file. */
  virtual std::int32_t ADR_CALL write(const void* buffer, std::int32_t size) = 0;
  /* Nonzero on success. */
  virtual std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) = 0;
  virtual std::int32_t ADR_CALL tell() = 0;

 protected:
  ~File() = default;
};

/* Playback objects. This library has no playback; no entry point ever returns one. */
class AudioDevice;
class OutputStream;
class SoundEffect;
class CDDevice;
class MIDIDevice;

}  // namespace adr

extern "C" {

/* Library version text, e.g. "1.0.0 (xapack decoding library)". */
ADR_EXPORT const char* ADR_CALL AdrGetVersion();
/* The formats that AdrOpenSampleSource opens: "Description:ext,ext;Description:ext". ".oga"
 * holds Ogg Vorbis or FLAC in Ogg. Chained Ogg files play as one source when every link has the
 * first one's rate and channel count (Vorbis, Opus); a chain whose links change either, and a
 * chained Ogg Speex or Ogg FLAC file, is refused as a whole. */
ADR_EXPORT const char* ADR_CALL AdrGetSupportedFileFormats();
/* Playback devices, in the same text form. Always empty here. */
ADR_EXPORT const char* ADR_CALL AdrGetSupportedAudioDevices();
/* Bytes in one sample of a SampleFormat; 0 for an unknown value. */
ADR_EXPORT std::int32_t ADR_CALL AdrGetSampleSize(std::int32_t sample_format);
/* Always null: no playback devices. */
ADR_EXPORT adr::AudioDevice* ADR_CALL AdrOpenDevice(const char* name, const char* parameters);
/* Opens a file by name and decodes it. The format is found from the content (file_format must
 * be FF_AUTODETECT; any other value gives null). Null for a missing file, anything that is no
 * regular file, and a file that does not decode. A valid file without frames (a 44-byte WAV, an
 * Ogg stream of headers alone) opens as a source of length 0. A file cut after its header is
 * refused where that shows: a frame count or chunk size in the header that the file does not
 * hold, an Ogg page cut short; a file cut exactly at an Ogg page boundary after its headers, or
 * a FLAC stream without a total cut after its metadata, cannot be told from an empty one and
 * opens with length 0. Not thread-safe: open sources from one thread at a time. */
ADR_EXPORT adr::SampleSource* ADR_CALL AdrOpenSampleSource(const char* filename,
                                                           std::int32_t file_format);
/* The same for an open File, read from its start. A returned source holds its own reference
 * to the file; on failure the file is released, so a file that the caller holds no reference
 * to is then freed. */
ADR_EXPORT adr::SampleSource* ADR_CALL AdrOpenSampleSourceFromFile(adr::File* file,
                                                                   std::int32_t file_format);
/* Endless generators, 16-bit mono at 44100 Hz, half full scale, getLength() 0, not seekable.
 * A frequency must lie in 0..22050 Hz; null otherwise. */
ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreateTone(double frequency);
ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreateSquareWave(double frequency);
ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreateWhiteNoise();
ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreatePinkNoise();
/* Wraps a source (which it references) in a loop-point source. */
ADR_EXPORT adr::LoopPointSource* ADR_CALL AdrCreateLoopPointSource(adr::SampleSource* source);
/* Always null: no playback. */
ADR_EXPORT adr::OutputStream* ADR_CALL AdrOpenSound(adr::AudioDevice* device,
                                                    adr::SampleSource* source,
                                                    std::int32_t streaming);
/* Copies frame_count frames from samples into a new buffer; null for an unknown format, a
 * channel count or rate below 1, or more than 2 GiB of samples. */
ADR_EXPORT adr::SampleBuffer* ADR_CALL AdrCreateSampleBuffer(const void* samples,
                                                             std::int32_t frame_count,
                                                             std::int32_t channel_count,
                                                             std::int32_t sample_rate,
                                                             std::int32_t sample_format);
/* Reads a finite source from its start to its length into a new buffer; null for an endless
 * or empty source. The caller's references to the source are left as they are. */
ADR_EXPORT adr::SampleBuffer* ADR_CALL AdrCreateSampleBufferFromSource(adr::SampleSource* source);
/* Always null: no playback. */
ADR_EXPORT adr::SoundEffect* ADR_CALL AdrOpenSoundEffect(adr::AudioDevice* device,
                                                         adr::SampleSource* source,
                                                         std::int32_t type);
/* Opens a regular file on disk for reading, or for reading and writing when writeable is
 * nonzero (created when missing, never truncated). */
ADR_EXPORT adr::File* ADR_CALL AdrOpenFile(const char* name, std::int32_t writeable);
/* A file in memory holding a copy of size bytes from buffer (may be null when size is 0). */
ADR_EXPORT adr::File* ADR_CALL AdrCreateMemoryFile(const void* buffer, std::int32_t size);
/* CD devices, in the same text form. Always empty here. */
ADR_EXPORT const char* ADR_CALL AdrEnumerateCDDevices();
/* Always null: no CD devices. */
ADR_EXPORT adr::CDDevice* ADR_CALL AdrOpenCDDevice(const char* name);
/* Always null: no MIDI devices. */
ADR_EXPORT adr::MIDIDevice* ADR_CALL AdrOpenMIDIDevice(const char* device);

/* Optional, beside the 21: a caller resolves it by name and works without it (an older library
 * lacks it). For a source that AdrOpenSampleSource or AdrOpenSampleSourceFromFile returned (or
 * a loop-point source around one): the number of frames that were delivered as silence
 * because the file's data there could not be decoded, among the frames decoded so far (each
 * frame counted once, however often it is read), into *filled_frames, and the first of them
 * into *first_filled_frame (-1 when there is none). Frames that a decoder skipped over damage
 * count as well as frames it could not decode: both are filled at their place. Read the whole
 * source first to learn about all of it. Either pointer may be null. Returns nonzero for such
 * a source; 0, writing nothing, for any other (generators, buffers) and for null. */
ADR_EXPORT std::int32_t ADR_CALL AdrGetSourceDamage(adr::SampleSource* source,
                                                    std::int32_t* filled_frames,
                                                    std::int32_t* first_filled_frame);

/* Optional, beside the 21, as AdrGetSourceDamage is. Why the calling thread's last
 * AdrOpenSampleSource or AdrOpenSampleSourceFromFile returned null, as one of OpenFailure:
 * OPEN_NO_AUDIO when no decoder found audio it decodes (not a format it opens, damaged, cut
 * short, or an encoding it lacks); OPEN_READ_FAILED when a call on the file failed (for a file
 * on disk: its open, a read, a seek), with the system's error number (errno; GetLastError on
 * Windows) in *system_error, 0 where there is none; OPEN_OUT_OF_MEMORY when memory ran out.
 * OPEN_NO_FAILURE after a source was returned, and before the thread opened any. A read of a
 * caller's adr::File that gives 0 bytes before the end (its position, as tell() says, below the
 * size that seek() to the end and tell() gave) or less than 0 is a read that failed: the error
 * number is the one the read left (errno; GetLastError on Windows), 0 where it left none. Of a
 * file that cannot say its size, such a read cannot be told from the end, and an open that
 * finds no audio then shows as OPEN_NO_AUDIO.
 * system_error may be null; it is set to 0 unless the read failed. */
ADR_EXPORT std::int32_t ADR_CALL AdrGetOpenFailure(std::int32_t* system_error);

}  // extern "C"

#endif
