// The player's picture decoder: one instance per open port, fed the video
// sub-blocks of one container block per call, giving one to three pictures
// in output order in the YV12 layout (Y, then Cr, then Cb).
#pragma once

#include <cstdint>

// Filled by the player engine and read once at creation.
struct DecoderParams {
  int32_t intra_quantiser;
  int32_t inter_quantiser;
  int32_t bidirectional_quantiser;
  int32_t frame_rate;        // not read by the decoder
  int32_t quarter_pel;       // nonzero: predicted macroblocks carry a refinement code
  int32_t quality;           // nonzero: bidirectional pictures are loop-filtered too
  int32_t width;
  int32_t height;
  int32_t output_kind;       // not read by the decoder
};

struct PictureDecoder;

// Block types understood by DecodeBlock.
constexpr int kBlockIntra = 0x1001;         // one intra picture
constexpr int kBlockThreeIntra = 0x1002;    // three intra pictures
constexpr int kBlockPredicted = 0x1003;     // one predicted picture
constexpr int kBlockNoVideo = 0x1004;       // nothing to decode
constexpr int kBlockPredictedB = 0x1005;    // one predicted and up to two bidirectional

// Length of the head in front of each sub-block's payload; the payload length
// is the little-endian 32-bit field at offset 16 of the head.
constexpr int kSubBlockHeadBytes = 20;
// Largest payload of one sub-block.
constexpr int kMaxPayloadBytes = 262144;

PictureDecoder* CreatePictureDecoder(const DecoderParams* params);
void DestroyPictureDecoder(PictureDecoder* decoder);
int SetQuantisers(PictureDecoder* decoder, int intra, int inter, int bidirectional);
int SetPictureQuality(PictureDecoder* decoder, int flag);
int SetBPictureMode(PictureDecoder* decoder, int mode);
// Decodes the sub-blocks of one block (each head + payload, back to back) and
// writes its pictures, width x height x 3 / 2 bytes each, one after the other
// into output. The caller vouches that every sub-block is complete and that
// output holds three pictures. Returns the number of pictures written, or 0.
int DecodeBlock(PictureDecoder* decoder, const uint8_t* sub_blocks, int block_type,
                uint8_t* output);
