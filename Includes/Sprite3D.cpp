/*
 * Builds and draws sprites. Each holds an SDL texture tied to the screen generation it was made
 * for, optionally an RGBA copy of that texture in Pixels, and a quad giving source rectangle,
 * drawn size, angle and corner colours. Pictures get power-of-two textures unless asked for exact
 * ones, with the picture in the top-left corner and transparent black padding; Clip maps the
 * picture to texture coordinates. Sprites with a CPU copy are changed in Pixels and pushed whole
 * by Upload, while sprites without one are written through FillRows, which must cover every
 * texture row before the sprite is drawn. Display uses one copy call when all corners share a
 * colour and two triangles otherwise.
 */
#include "Sprite3D.h"

#include "Platform_Image.h"
#include "Platform_Screen.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Every sprite made here points at this one table, so callers can reach the operations through
// s->ops.
const Sprite3DOps kOps = {Sprite3D_Display,  Sprite3D_Clip,     Sprite3D_Zoom, Sprite3D_Rotate,
                          Sprite3D_SetColor, Sprite3D_SetAlpha, Sprite3D_Free};

// Read at draw time, so a change reaches each texture the next time it is displayed.
bool gFiltering = false;

// The texture, unless the screen it was made for has been closed since.
bool Live(const Sprite3D* s) {
    // A texture from an earlier screen generation belongs to a renderer that has been replaced, so
    // it is neither written, drawn nor destroyed.
    return s->Texture && Platform_Screen_IsOpen() &&
           s->ScreenGeneration == Platform_Screen_Generation();
}

void Upload(Sprite3D* s) {
    // Pushes the whole CPU copy, TextureWidth * 4 bytes per row, padding included.
    if (Live(s) && s->Pixels)
        SDL_UpdateTexture(s->Texture, nullptr, s->Pixels, s->TextureWidth * 4);
}

// A texture of the given size, all transparent black, with a CPU copy of its pixels when asked
// (or when there is no renderer to hold them).
bool MakeTexture(Sprite3D* s, int32_t w, int32_t h, bool keepPixels = true) {
    s->TextureWidth = w;
    s->TextureHeight = h;
    SDL_Renderer* r = Platform_Screen_Renderer();
    if (keepPixels || !r) {
        // calloc zeroes the copy, which is transparent black, so padding around a picture needs no
        // separate clearing. With no renderer the copy is kept even when not asked for, since it
        // is then the only place the pixels live.
        s->Pixels = static_cast<uint8_t*>(std::calloc(size_t(w) * size_t(h), 4));
        if (!s->Pixels) return false;
    }
    if (r) {
        s->Texture = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
        // On failure the fields set so far stay on the sprite; callers release it with
        // Sprite3D_Free.
        if (!s->Texture) return false;
        s->ScreenGeneration = Platform_Screen_Generation();
        SDL_SetTextureBlendMode(s->Texture, SDL_BLENDMODE_BLEND);
        // Nearest is only the starting mode: Display switches each texture to the filtering mode
        // in force when it draws.
        SDL_SetTextureScaleMode(s->Texture, SDL_ScaleModeNearest);
        // Writes only when the copy exists; otherwise the contents stay undefined until FillRows
        // writes them.
        Upload(s);
    }
    return true;
}

// Zero rows for the padding around a picture: the largest band filled at once.
constexpr int32_t kZeroBandBytes = 1 << 20;

// Fills texture rows [y, y + rows) of a sprite whose texture is its only copy: the picture's
// rows from rgba (its row 0 at rgba, rows pitch bytes apart), transparent black around them (a
// new texture's contents are not defined), a band of rows at a time.
bool FillRows(Sprite3D* s, const uint8_t* rgba, int32_t pitch, int32_t y, int32_t rows) {
    const int32_t tw = s->TextureWidth, th = s->TextureHeight;
    const int32_t w = s->ImageWidth, h = s->ImageHeight;
    const int32_t end = std::min(th, y + rows);
    // y may equal th, where nothing is left to write; rows past th are cut off by end.
    if (!Live(s) || y < 0 || y > th) return false;
    if (y >= end) return true;
    if (y < h) {
        // The picture part is w texels wide, and rgba is offset to the picture's row y because its
        // row 0 is texture row 0.
        const SDL_Rect rect{0, y, w, std::min(end, h) - y};
        if (SDL_UpdateTexture(s->Texture, &rect, rgba + size_t(y) * size_t(pitch), pitch) != 0)
            return false;
    }
    // No right padding is needed when the picture spans the full width (w equals tw), and no
    // bottom padding when end stays within the picture.
    if (w >= tw && end <= h) return true;
    const int32_t band =
        std::max(1, std::min(end - y, int32_t(size_t(kZeroBandBytes) / (size_t(tw) * 4))));
    // The zero buffer is tw texels wide, so its pitch of tw * 4 serves both the narrower
    // right-edge strips and the full-width bottom rows.
    std::vector<uint8_t> zero(size_t(tw) * size_t(band) * 4, 0);
    bool ok = true;
    // Right padding beside the picture's rows: for a 300 x 200 picture in a 512 x 256 texture, x
    // from 300 to 512 on rows 0 to 200.
    if (w < tw) {
        for (int32_t at = y; at < std::min(end, h); at += band) {
            const SDL_Rect rect{w, at, tw - w, std::min(band, std::min(end, h) - at)};
            // The update runs before ok is tested, so every band is still written after one fails,
            // and ok ends false if any did.
            ok = SDL_UpdateTexture(s->Texture, &rect, zero.data(), tw * 4) == 0 && ok;
        }
    }
    // Bottom padding: full-width rows from the picture's last row down, rows 200 to 256 in the
    // example above.
    for (int32_t at = std::max(y, h); at < end; at += band) {
        const SDL_Rect rect{0, at, tw, std::min(band, end - at)};
        ok = SDL_UpdateTexture(s->Texture, &rect, zero.data(), tw * 4) == 0 && ok;
    }
    return ok;
}

bool MakeQuad(Sprite3D* s) {
    s->Quad = new (std::nothrow) Sprite3DQuad{};
    if (!s->Quad) return false;
    // All four corners start white and opaque, so an untinted sprite draws its texture unchanged.
    // The other quad fields stay zero until Clip and the size are set.
    for (uint32_t& c : s->Quad->Colour) c = 0xFFFFFFFF;
    return true;
}

Sprite3D* NewObject() {
    Sprite3D* s = new (std::nothrow) Sprite3D{};
    if (!s) return nullptr;
    s->ops = &kOps;
    // Full sprite alpha; Display multiplies it into the alpha of each corner colour.
    s->Alpha = 255;
    return s;
}

} // namespace

uint32_t Sprite3D_NextPowerOfTwo(uint32_t n) {
    // Subtracting one keeps an exact power of two; the shifts then copy the top set bit into every
    // lower bit. For 300, 299 becomes 511 and 512 is returned; 256 gives 255, then 256; 0 wraps to
    // all ones and gives 0.
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

void Sprite3D_SetFiltering(bool on) {
    gFiltering = on;
}
bool Sprite3D_Filtering() {
    return gFiltering;
}

Sprite3D* Sprite3D_Create(int32_t width, int32_t height, uint32_t /*flags*/) {
    Sprite3D* s = NewObject();
    if (!s) return nullptr;
    // A side below 1 gives a bare object with no texture and no quad, which Display, Clip, Zoom,
    // Rotate and SetColor answer with 0.
    if (width >= 1 && height >= 1) {
        // The quad must exist before Sprite3D_Clip, which does nothing without one.
        if (width > kImageMaxSide || height > kImageMaxSide || !MakeTexture(s, width, height) ||
            !MakeQuad(s)) {
            Sprite3D_Free(s);
            return nullptr;
        }
        // Here the texture has the sprite's own size, so the clip spans texture coordinates 0 to
        // 1.
        Sprite3D_Clip(s, 0, 0, width, height);
        s->Quad->Width = width;
        s->Quad->Height = height;
    }
    return s;
}

Sprite3D* Sprite3D_FromPixels(const uint8_t* rgba, int32_t width, int32_t height) {
    // Rows are packed tightly: pitch is width * 4.
    return Sprite3D_FromRegion(rgba, width * 4, width, height, true);
}

namespace {

// A sprite for a width x height picture with a texture of power-of-two sides (or of the
// picture's own when exact), its contents not yet written; without keepPixels the texture will
// be the only copy while a screen is open.
Sprite3D* NewPicture(int32_t width, int32_t height, bool keepPixels, bool exact = false) {
    if (width < 1 || height < 1) return nullptr;
    // While a screen is open the renderer's limit applies; otherwise the image limit does.
    const int32_t maxSide =
        Platform_Screen_IsOpen() ? Platform_Screen_MaxTextureSize() : kImageMaxSide;
    const uint32_t tw = exact ? uint32_t(width) : Sprite3D_NextPowerOfTwo(uint32_t(width));
    const uint32_t th = exact ? uint32_t(height) : Sprite3D_NextPowerOfTwo(uint32_t(height));
    // Checked before any memory is taken: a 3000-pixel side needs a 4096 texture side, which must
    // not exceed maxSide.
    if (tw > uint32_t(maxSide) || th > uint32_t(maxSide)) return nullptr;
    // A bare object, as sides of 0 make it; its texture is then sized here instead.
    Sprite3D* s = Sprite3D_Create(0, 0, 12);
    if (!s) return nullptr;
    s->ImageWidth = width;
    s->ImageHeight = height;
    if (!MakeTexture(s, int32_t(tw), int32_t(th), keepPixels) || !MakeQuad(s)) {
        Sprite3D_Free(s);
        return nullptr;
    }
    // The clip covers only the picture. For a 300-wide picture in a 512-wide texture, U runs from
    // 0 to 300 / 512, about 0.586, so the padding is never drawn.
    Sprite3D_Clip(s, 0, 0, width, height);
    s->Quad->Width = width;
    s->Quad->Height = height;
    return s;
}

} // namespace

Sprite3D* Sprite3D_FromRegion(const uint8_t* rgba, int32_t pitch, int32_t width, int32_t height,
                              bool keepPixels) {
    // pitch must hold at least one full row of width pixels.
    if (!rgba || pitch < width * 4) return nullptr;
    Sprite3D* s = NewPicture(width, height, keepPixels);
    if (!s) return nullptr;
    // Pixels is set when a copy was asked for or when there is no renderer, as MakeTexture
    // decides.
    if (s->Pixels) {
        // Rows go in at the texture's stride; the calloc'd padding stays transparent.
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(s->Pixels + size_t(s->TextureWidth) * size_t(y) * 4,
                        rgba + size_t(y) * size_t(pitch), size_t(width) * 4);
        Upload(s);
    } else {
        // The texture is the only copy: the rows go straight into it.
        FillRows(s, rgba, pitch, 0, s->TextureHeight);
    }
    return s;
}

Sprite3D* Sprite3D_NewUnfilled(int32_t width, int32_t height, bool exactSize) {
    // Without a renderer, MakeTexture would keep a CPU copy, and Sprite3D_FillRows refuses sprites
    // that have one, so no sprite is made.
    if (!Platform_Screen_Renderer()) return nullptr;
    return NewPicture(width, height, false, exactSize);
}

bool Sprite3D_FillRows(Sprite3D* s, const uint8_t* rgba, int32_t pitch, int32_t y, int32_t rows) {
    // Sprites with a CPU copy are written through Pixels instead; pitch must cover the picture's
    // width.
    if (!s || !rgba || s->Pixels || pitch < s->ImageWidth * 4 || rows < 0) return false;
    return FillRows(s, rgba, pitch, y, rows);
}

Sprite3D* Sprite3D_Load(const std::string& path, std::string* error,
                        const Platform_ImageBudget& budget) {
    Platform_Image image;
    if (!Platform_Image_Load(path, image, error, budget)) return nullptr;
    // Goes through FromPixels, so the sprite keeps a CPU copy and is refused when its power-of-two
    // sides exceed the texture limit.
    Sprite3D* s = Sprite3D_FromPixels(image.Pixels.data(), image.Width, image.Height);
    if (!s && error)
        *error = "no texture for " + std::to_string(image.Width) + " x " +
                 std::to_string(image.Height) + " pixels";
    return s;
}

int64_t Sprite3D_Bytes(const Sprite3D* s) {
    if (!s) return 0;
    // One full texture's worth, padding included, counted once for the texture and once for the
    // copy. A 512 x 256 sprite with both gives 524288 + 524288 = 1048576.
    const int64_t one = int64_t(s->TextureWidth) * s->TextureHeight * 4;
    return (s->Texture ? one : 0) + (s->Pixels ? one : 0);
}

bool Sprite3D_WritePixels(Sprite3D* s, const uint8_t* rgba, int32_t width, int32_t height) {
    if (!s || !s->Pixels || !rgba || width < 1 || height < 1) return false;
    // Source rows are read width * 4 bytes apart and clipped to the texture, so a larger source
    // loses its right and bottom parts.
    const int32_t w = std::min(width, s->TextureWidth), h = std::min(height, s->TextureHeight);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(s->Pixels + size_t(y) * s->TextureWidth * 4, rgba + size_t(y) * width * 4,
                    size_t(w) * 4);
    Upload(s);
    return true;
}

void Sprite3D_SetKeyColour(Sprite3D* s, uint32_t key) {
    if (!s || !s->Pixels) return;
    // key has red in the low byte, the same byte order as the RGBA copy.
    const uint8_t r = key & 0xFF, g = (key >> 8) & 0xFF, b = (key >> 16) & 0xFF;
    const size_t n = size_t(s->TextureWidth) * s->TextureHeight;
    // Covers the whole texture, padding included; only alpha is cleared and the RGB stays.
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = s->Pixels + i * 4;
        if (p[0] == r && p[1] == g && p[2] == b) p[3] = 0;
    }
    // Only the CPU copy was changed, so the texture is pushed whole afterwards.
    Upload(s);
}

uint32_t Sprite3D_PixelAt(const Sprite3D* s, int32_t x, int32_t y) {
    if (!s || !s->Pixels || x < 0 || y < 0 || x >= s->TextureWidth || y >= s->TextureHeight)
        return 0;
    const uint8_t* p = s->Pixels + (size_t(y) * s->TextureWidth + x) * 4;
    // Packed with red in the low byte and alpha in the high byte, the reverse of the quad's
    // 0xAARRGGBB.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t Sprite3D_Display(Sprite3D* s, int32_t x, int32_t y) {
    SDL_Renderer* r = Platform_Screen_Renderer();
    // Returns 1 when drawn or when there is nothing to draw, and 0 on any failure, including a
    // texture from a closed screen.
    if (!s || !s->Quad || !Live(s) || !r) return 0;
    const Sprite3DQuad& q = *s->Quad;
    if (q.Width == 0 || q.Height == 0) return 1;
    const SDL_ScaleMode want = gFiltering ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    SDL_ScaleMode have = SDL_ScaleModeNearest;
    SDL_GetTextureScaleMode(s->Texture, &have);
    // The mode changes only when it differs, which spares a flush on every draw.
    if (have != want) {
        SDL_RenderFlush(r); // batched draws must keep the mode they were made with
        SDL_SetTextureScaleMode(s->Texture, want);
    }
    if (q.Colour[0] == q.Colour[1] && q.Colour[0] == q.Colour[2] && q.Colour[0] == q.Colour[3]) {
        // One colour: a plain copy. The software renderer draws two-triangle rectangles with
        // its own copy path, which drops quarter turns, so copies go there directly.
        if (q.ClipW <= 0 || q.ClipH <= 0) return 1;
        const uint32_t c = q.Colour[0];
        SDL_SetTextureColorMod(s->Texture, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        // The sprite alpha scales the colour's alpha with rounding: a colour alpha of 255 and an
        // Alpha of 128 give (32640 + 127) / 255 = 128.
        SDL_SetTextureAlphaMod(s->Texture,
                               uint8_t((((c >> 24) & 0xFF) * uint32_t(s->Alpha) + 127) / 255));
        const SDL_Rect src{q.ClipX, q.ClipY, q.ClipW, q.ClipH};
        const SDL_FRect dst{float(x), float(y), float(q.Width), float(q.Height)};
        if (q.Angle == 0) return SDL_RenderCopyF(r, s->Texture, &src, &dst) == 0 ? 1 : 0;
        // With a null centre, SDL turns the sprite about the middle of dst, the same centre the
        // geometry path uses.
        return SDL_RenderCopyExF(r, s->Texture, &src, &dst, q.Angle, nullptr, SDL_FLIP_NONE) == 0
                   ? 1
                   : 0;
    }
    // Per-vertex colours carry the tint here, so any modulation left by an earlier plain copy is
    // reset to white and opaque.
    SDL_SetTextureColorMod(s->Texture, 0xFF, 0xFF, 0xFF);
    SDL_SetTextureAlphaMod(s->Texture, 0xFF);
    // Corners around the centre of the zoomed quad, turned clockwise on screen (y grows down).
    const double cx = x + q.Width / 2.0, cy = y + q.Height / 2.0;
    // With y growing down, x' = dx cos a - dy sin a and y' = dx sin a + dy cos a turn clockwise on
    // screen. At 90 degrees the top-left corner (-w/2, -h/2) goes to (h/2, -w/2), the top-right.
    const double a = q.Angle * M_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
    const double dx[4] = {-q.Width / 2.0, q.Width / 2.0, -q.Width / 2.0, q.Width / 2.0};
    const double dy[4] = {-q.Height / 2.0, -q.Height / 2.0, q.Height / 2.0, q.Height / 2.0};
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i) {
        v[i].position.x = float(cx + dx[i] * ca - dy[i] * sa);
        v[i].position.y = float(cy + dx[i] * sa + dy[i] * ca);
        v[i].tex_coord.x = q.U[i];
        v[i].tex_coord.y = q.V[i];
        const uint32_t c = q.Colour[i];
        v[i].color.r = (c >> 16) & 0xFF;
        v[i].color.g = (c >> 8) & 0xFF;
        v[i].color.b = c & 0xFF;
        v[i].color.a = uint8_t((((c >> 24) & 0xFF) * uint32_t(s->Alpha) + 127) / 255);
    }
    // Two triangles, top-left/top-right/bottom-left and top-right/bottom-right/bottom-left, over
    // the vertex order of Sprite3DQuad.
    static const int kIndex[6] = {0, 1, 2, 1, 3, 2};
    return SDL_RenderGeometry(r, s->Texture, v, 4, kIndex, 6) == 0 ? 1 : 0;
}

int32_t Sprite3D_Clip(Sprite3D* s, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!s || !s->Quad) return 0;
    const int32_t tw = s->TextureWidth, th = s->TextureHeight;
    // The rectangle is clamped into the texture: with tw 512, an x of -10 and a w of 600 become x
    // 0 and w 512.
    x = std::clamp(x, 0, tw);
    y = std::clamp(y, 0, th);
    w = std::clamp(w, 0, tw - x);
    h = std::clamp(h, 0, th - y);
    Sprite3DQuad& q = *s->Quad;
    // U and V are fractions of the texture size, so the unused part of a padded texture stays
    // outside the clip. The drawn size is left to Zoom.
    const float u0 = float(x) / tw, u1 = float(x + w) / tw;
    const float v0 = float(y) / th, v1 = float(y + h) / th;
    q.U[0] = u0, q.V[0] = v0;
    q.U[1] = u1, q.V[1] = v0;
    q.U[2] = u0, q.V[2] = v1;
    q.U[3] = u1, q.V[3] = v1;
    q.ClipX = x, q.ClipY = y, q.ClipW = w, q.ClipH = h;
    return 1;
}

int32_t Sprite3D_Zoom(Sprite3D* s, int32_t width, int32_t height) {
    if (!s || !s->Quad) return 0;
    s->Quad->Width = width;
    s->Quad->Height = height;
    return 1;
}

int32_t Sprite3D_Rotate(Sprite3D* s, double angle, int32_t mode) {
    if (!s || !s->Quad) return 0;
    // Mode 0 sets the angle; any other mode adds to the current one.
    s->Quad->Angle = mode == 0 ? angle : s->Quad->Angle + angle;
    return 1;
}

int32_t Sprite3D_SetColor(Sprite3D* s, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
    if (!s || !s->Quad) return 0;
    const uint32_t in[4] = {c0, c1, c2, c3};
    for (int i = 0; i < 4; ++i) {
        const uint32_t c = in[i];
        // Swaps the lowest and third bytes and keeps alpha and the second byte. 0x800000FF is
        // stored as 0x80FF0000, turning red-low input into the quad's 0xAARRGGBB.
        s->Quad->Colour[i] = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
    }
    return 1;
}

int32_t Sprite3D_SetAlpha(Sprite3D* s, uint32_t alpha) {
    if (!s) return 0;
    // Values from 256 up saturate to 255.
    s->Alpha = alpha >= 256 ? 255 : int32_t(alpha);
    return 1;
}

int32_t Sprite3D_Free(Sprite3D* s) {
    if (!s) return 0;
    if (Live(s)) SDL_DestroyTexture(s->Texture); // else it went with its renderer
    // free and delete accept null, so a sprite left half built by a failed creation is released as
    // well.
    std::free(s->Pixels);
    delete s->Quad;
    delete s;
    return 0;
}
