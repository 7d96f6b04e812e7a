/*
 * Strips tag updates from a packet's side data in place.
 */
#include "worker/tag_updates.h"

namespace kestrin {

void drop_tag_updates(AVPacket *pkt) {
    for (int i = 0; i < pkt->side_data_elems;) {
        if (pkt->side_data[i].type != AV_PKT_DATA_STRINGS_METADATA) {
            ++i;
            continue;
        }
        av_free(pkt->side_data[i].data);
        // The last entry fills the gap, so i stays put to examine it next.
        pkt->side_data[i] = pkt->side_data[--pkt->side_data_elems];
    }
    if (pkt->side_data_elems == 0)
        av_freep(&pkt->side_data);
}

} // namespace kestrin
