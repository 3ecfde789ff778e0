/* The compressor library's binary interface: 18 entry points over IMA ADPCM handles. One header,
 * shared by libIMAMgr.so and by the tool that loads it.
 *
 * Conventions
 * - Every argument and result is a 32-bit signed integer or a pointer.
 * - A handle is a result of GetIMAManager of 0 or more. Negative results are error codes.
 * - Every entry point that takes a handle answers IMA_HANDLER_INVALID_HANDLE for one that is not
 *   live (never made, or released), and does nothing else. A null pointer with a zero count is
 *   fine; calls in any order are safe (one that finds nothing loaded works on nothing).
 * - Handles may be used from several threads; calls on one handle are serialised. Encoding uses
 *   threads of the library's own (every core the process may run on; XAPACK_IMA_THREADS=n in
 *   the environment sets n, and any other text there is said to be ignored in one line on
 *   standard error), and its output does not depend on their number.
 * - Sizes of sample data count 16-bit sample values, all channels together; sizes of
 *   compressed data count bytes.
 *
 * Block format: Microsoft IMA ADPCM (WAVE format tag 0x0011). For each channel a 4-byte header
 * (first sample as int16 little-endian, step index 0..88, a zero byte), then 4-byte words that
 * alternate between the channels, each holding 8 nibbles of one channel, low nibble first.
 */
#ifndef XAPACK_IMAMGR_ABI_H
#define XAPACK_IMAMGR_ABI_H

#include <cstdint>

#if defined(_WIN32)
/* The DLL's .def file names its exports exactly (the decorated or plain names the tool asks
 * GetProcAddress for); the tool never links against the DLL. */
#define IMA_CALL __stdcall
#define IMA_EXPORT
#else
#define IMA_CALL
#define IMA_EXPORT __attribute__((visibility("default")))
#endif

/* Error codes, as signed 32-bit values. The first two have names the tool prints; the others
 * are this library's own and show as "unknown error code". */
#define IMA_HANDLER_INVALID_HANDLE ((std::int32_t)0x80010001u) /* "Handler_InvalidHandle" */
#define IMA_HANDLER_OUT_OF_MEMORY ((std::int32_t)0x80010002u)  /* "Handler_OutOfMemory" */
/* A block size, channel count or flags value the library cannot use, a negative count, a null
 * pointer with a nonzero count, or a size whose result does not fit 32 bits. */
#define IMA_HANDLER_INVALID_ARGUMENT ((std::int32_t)0x80010003u)
/* GetIMAManager was given a null or foreign GUID. */
#define IMA_HANDLER_UNKNOWN_GUID ((std::int32_t)0x80010004u)

/* The library's version, which GetDLLVersion reports and IsHeaderSupported accepts. */
#define IMA_VERSION_MAJOR 1
#define IMA_VERSION_MINOR 10
#define IMA_VERSION_BUILD 4429

/* The layout limits of GetIMAManager: 1..IMA_MAX_CHANNELS channels, and a block size of at most
 * IMA_MAX_BLOCK_SIZE bytes that holds the channel headers (4 bytes each) plus a whole number, at
 * least one, of rows of 4-byte words (one word per channel). 2048-byte stereo blocks hold 2041
 * frames: 4082 sample values. */
#define IMA_MAX_CHANNELS 8
#define IMA_MAX_BLOCK_SIZE 65535

/* The identity that GetIMAManager requires; any other is refused. */
struct IMAGuid {
  std::uint8_t bytes[16];
};
inline constexpr IMAGuid kIMAManagerGuid = {{0x3c, 0x8e, 0x51, 0x0a, 0x6b, 0x27, 0x4f, 0x19, 0x9d,
                                             0x42, 0xe1, 0x7a, 0x05, 0xc6, 0xb3, 0x58}};

extern "C" {

/* A new handle for blocks of block_size bytes and channel_count channels, or a negative code.
 * flags must be 0. guid points to 16 bytes equal to kIMAManagerGuid. */
IMA_EXPORT std::int32_t IMA_CALL GetIMAManager(std::int32_t block_size, std::int32_t flags,
                                               std::int32_t channel_count, const void* guid);
/* Ends a handle and frees what it holds. 0, or IMA_HANDLER_INVALID_HANDLE. */
IMA_EXPORT std::int32_t IMA_CALL ReleaseIMAManager(std::int32_t handle);

/* Encodes count interleaved sample values at once into the handle's compressed buffer; the
 * caller's samples are not kept. A count that is not a whole number of blocks is padded with
 * silence to the next block. Replaces anything loaded before. 0 or a negative code. */
IMA_EXPORT std::int32_t IMA_CALL IMALoadSamples(std::int32_t handle, const std::int16_t* samples,
                                                std::int32_t count);
/* Drops the compressed buffer of IMALoadSamples. 0 or a negative code. */
IMA_EXPORT std::int32_t IMA_CALL IMAUnloadSamples(std::int32_t handle);
/* Keeps a copy of size bytes of compressed blocks for decoding (a partial last block is
 * dropped). 0 or a negative code. */
IMA_EXPORT std::int32_t IMA_CALL IMALoadCodes(std::int32_t handle, const std::uint8_t* codes,
                                              std::int32_t size);
/* Drops the codes of IMALoadCodes. 0 or a negative code. */
IMA_EXPORT std::int32_t IMA_CALL IMAUnloadCodes(std::int32_t handle);

/* Bytes in one compressed block (the block size given to GetIMAManager). */
IMA_EXPORT std::int32_t IMA_CALL IMAGetCompBlockSize(std::int32_t handle);
/* Sample values in one decoded block. */
IMA_EXPORT std::int32_t IMA_CALL IMAGetDecompBlockSize(std::int32_t handle);
/* Bytes of the compressed form of the loaded samples (0 when none are loaded). */
IMA_EXPORT std::int32_t IMA_CALL IMAGetCompressedSize(std::int32_t handle);
/* Sample values that the loaded codes decode to (0 when none are loaded). */
IMA_EXPORT std::int32_t IMA_CALL IMAGetDecompressedSize(std::int32_t handle);
/* Bytes needed for sample_count sample values, rounded up to whole blocks. */
IMA_EXPORT std::int32_t IMA_CALL IMAGetCompSizeBySize(std::int32_t handle,
                                                      std::int32_t sample_count);
/* Sample values held by compressed_size bytes, counting whole blocks only. */
IMA_EXPORT std::int32_t IMA_CALL IMAGetDecompSizeBySize(std::int32_t handle,
                                                        std::int32_t compressed_size);

/* Encodes one block: IMAGetDecompBlockSize sample values into IMAGetCompBlockSize bytes. */
IMA_EXPORT std::int32_t IMA_CALL IMACompressBlock(std::int32_t handle, const std::int16_t* samples,
                                                  std::uint8_t* block);
/* Decodes one block: IMAGetCompBlockSize bytes into IMAGetDecompBlockSize sample values. */
IMA_EXPORT std::int32_t IMA_CALL IMADecompressBlock(std::int32_t handle, const std::uint8_t* block,
                                                    std::int16_t* samples);
/* Copies IMAGetCompressedSize bytes of the loaded samples' compressed form to out. */
IMA_EXPORT std::int32_t IMA_CALL IMACompress(std::int32_t handle, std::uint8_t* out);
/* Decodes the loaded codes: IMAGetDecompressedSize sample values to out. */
IMA_EXPORT std::int32_t IMA_CALL IMADecompress(std::int32_t handle, std::int16_t* out);

/* Nonzero when this library implements interface version major.minor.build. */
IMA_EXPORT std::int32_t IMA_CALL IsHeaderSupported(std::int32_t major, std::int32_t minor,
                                                   std::int32_t build);
/* Writes the library's own version. 0. */
IMA_EXPORT std::int32_t IMA_CALL GetDLLVersion(std::int32_t* major, std::int32_t* minor,
                                               std::int32_t* build);

/* Optional, beside the 18: a caller resolves it by name and works without it (an older library
 * lacks it). Sets the function that IMALoadSamples on handle calls as blocks are encoded, with
 * context, the blocks done so far and the blocks of the call; null stops the reports. Calls come
 * on the thread that called IMALoadSamples, one at a time, with blocks_done rising, and the last
 * one says blocks_done == blocks_total. The function must not call this library: the handle is
 * held while it runs. 0, or IMA_HANDLER_INVALID_HANDLE. */
typedef void(IMA_CALL* IMAProgressCallback)(void* context, std::int32_t blocks_done,
                                            std::int32_t blocks_total);
IMA_EXPORT std::int32_t IMA_CALL IMASetProgressCallback(std::int32_t handle,
                                                        IMAProgressCallback callback,
                                                        void* context);

}  // extern "C"

#endif
