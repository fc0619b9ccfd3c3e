// A simple player for benchmarks that need a long game: for each new piece it tries every turn
// and column, keeps the placement with the fewest holes and the lowest stack, turns, shifts and
// drops. It reads the engine's player directly, so it plays headless engines only.
#pragma once

#include "Zelvik_Field.h"
#include "Zelvik_Player.h"
#include "Zelvik_RotationSystem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pexa_bot {

// Keeps its own copy of the field and a plan (turn and column) for the piece that was current when
// it was last planned.
struct Bot {
    static constexpr int32_t kW = 10;
    static constexpr int32_t kH = 22; // two hidden rows on top
    bool cells[kH][kW] = {};
    int32_t targetRotation = 0;
    int32_t targetX = 0;
    const RotationPiece* planned = nullptr;

    static bool Block(Player* p, int32_t i, int32_t j, int32_t r) {
        RotationSystemInterface* rs = p->RotationSystem;
        return rs->ops->GetPieceBlock(rs, p->Piece, i, j, r) != 0;
    }

    // Row y of cells is field row y - 2, so rows 0 and 1 hold the two hidden rows above the
    // visible field.
    void ReadField(Field* f) {
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++) cells[y][x] = f->ops->IsBlocked(f, x, y - 2) != 0;
    }

    // Tests the piece's 4 x 4 box at field position (x, y), turn r: a block off either side or
    // below the bottom fails, while one above the top row (fy < 0) counts as free.
    bool Fits(Player* p, int32_t x, int32_t y, int32_t r) const {
        for (int32_t j = 0; j < 4; j++)
            for (int32_t i = 0; i < 4; i++) {
                if (!Block(p, i, j, r)) continue;
                const int32_t fx = x + i, fy = y + j + 2;
                if (fx < 0 || fx >= kW || fy >= kH) return false;
                if (fy >= 0 && cells[fy][fx]) return false;
            }
        return true;
    }

    // Higher is better: the piece is set into a copy of the field and full rows are cleared before
    // heights, holes and bumpiness are scored.
    double Score(Player* p, int32_t x, int32_t y, int32_t r) const {
        bool g[kH][kW];
        std::memcpy(g, cells, sizeof g);
        for (int32_t j = 0; j < 4; j++)
            for (int32_t i = 0; i < 4; i++)
                if (Block(p, i, j, r) && y + j + 2 >= 0) g[y + j + 2][x + i] = true;
        int32_t lines = 0;
        for (int32_t row = kH - 1; row >= 0; row--) {
            bool full = true;
            for (int32_t c = 0; c < kW; c++) full = full && g[row][c];
            if (!full) continue;
            lines++;
            for (int32_t k = row; k > 0; k--) std::memcpy(g[k], g[k - 1], sizeof g[k]);
            std::memset(g[0], 0, sizeof g[0]);
            // After a full row is removed, the rows above shift down into it, so the same row is
            // checked again: if rows 21 and 20 are both full, row 21 is tested twice.
            row++;
        }
        int32_t heights[kW], holes = 0, total = 0, bump = 0;
        for (int32_t c = 0; c < kW; c++) {
            // An empty column keeps top = kH and so has height 0 and no holes; holes are the empty
            // cells anywhere below the column's highest block.
            int32_t top = kH;
            for (int32_t row = 0; row < kH; row++)
                if (g[row][c]) {
                    top = row;
                    break;
                }
            heights[c] = kH - top;
            total += heights[c];
            for (int32_t row = top + 1; row < kH; row++) holes += !g[row][c];
        }
        for (int32_t c = 1; c < kW; c++) bump += std::abs(heights[c] - heights[c - 1]);
        return 0.76 * lines - 0.51 * total - 0.36 * holes - 0.18 * bump;
    }

    void Plan(Player* p) {
        ReadField(p->Field);
        double best = -1e18;
        targetRotation = 0;
        targetX = p->X;
        for (int32_t r = 0; r < 4; r++)
            for (int32_t x = -3; x < kW; x++) {
                int32_t y = p->Y;
                if (!Fits(p, x, y, r)) continue;
                while (Fits(p, x, y + 1, r)) y++;
                const double v = Score(p, x, y, r);
                if (v > best) {
                    best = v;
                    targetRotation = r;
                    targetX = x;
                }
            }
        planned = p->Piece;
    }

    // The keys for this frame; `last` is the previous frame's.
    uint32_t Keys(Player* p, uint32_t last) {
        if (p->State != State_Falling && p->State != State_Landed) return 0;
        if (p->Piece != planned) Plan(p);
        // Brings any rotation count into 0..3, so -1 becomes 3.
        const int32_t rotation = ((p->Rotation % 4) + 4) % 4;
        // A key is sent only if it was not held last frame, so each press is a fresh one; turning
        // comes first, then shifting, then the drop.
        if (rotation != targetRotation) return (last & Input_RotCW) ? 0 : uint32_t{Input_RotCW};
        if (p->X < targetX) return (last & Input_Right) ? 0 : uint32_t{Input_Right};
        if (p->X > targetX) return (last & Input_Left) ? 0 : uint32_t{Input_Left};
        return (last & Input_SoftDrop) ? 0 : uint32_t{Input_HardDrop | Input_SoftDrop};
    }
};

} // namespace pexa_bot
