#include "webview/brotli.hpp"

#include "core/base/owned.hpp"

#include <brotli/decode.h>

namespace ov::webview {

std::expected<std::vector<std::uint8_t>, std::string> brotli_decode(std::span<const std::uint8_t> stored)
{
    Owned<BrotliDecoderState, BrotliDecoderDestroyInstance> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return std::unexpected(std::string("out of memory"));

    std::vector<std::uint8_t> out;
    constexpr std::size_t kChunk = 64 * 1024;
    const std::uint8_t* next_in = stored.data();
    std::size_t available_in = stored.size();
    for (;;) {
        const std::size_t old_size = out.size();
        out.resize(old_size + kChunk);
        std::uint8_t* next_out = out.data() + old_size;
        std::size_t available_out = kChunk;
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        out.resize(old_size + kChunk - available_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return std::unexpected(std::string("trailing bytes after the stream"));
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return std::unexpected(std::string("truncated stream"));
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::unexpected(std::string(
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
        }
    }
}

} // namespace ov::webview
