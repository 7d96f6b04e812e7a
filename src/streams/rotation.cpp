// Reads a stream's rotation from its display matrix side data.
#include "streams/rotation.h"

#include "ffmpeg_compat.h"

#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

namespace kestrin {

int stream_rotation(const AVStream *st) {
    std::size_t size = 0;
    const uint8_t *matrix = stream_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The angle is computed from a 3x3 matrix, so shorter data would be read past its end.
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    // A singular matrix gives NaN, for which lround has no defined result.
    if (std::isnan(degrees))
        return 0;
    long turn = std::lround(degrees) % 360;
    // Both half turns get one value: -179.6 rounds to -180, then becomes 180.
    if (turn <= -180)
        turn += 360;
    else if (turn > 180)
        turn -= 360;
    return static_cast<int>(turn);
}

} // namespace kestrin
