// A static site to browse an archive's cubes, opened from the file system
// (file://) with no server, no network and no library: lamina-batch
// --gallery DIR writes into DIR
//
//   index.html        the list: every cube as a card with its colour
//                     composite, name, target, start time, observation id
//                     and outcome; sorted by list order, start time, name or
//                     outcome; filtered by target, sampling modes, days
//                     of the start time, outcome and free text
//   detail.html       one cube: detail.html#N for cube N (from 0)
//   gallery.css, gallery.js
//                     their style and script: these three files and
//                     index.html are src/batch/gallery/'s, built into the
//                     program, the same for every archive
//   cubes.js          the list's data: the targets, sampling modes and
//                     outcomes with their counts, and a compact row for
//                     each of the first 500 cubes
//   list/NNNN.js      the rows of the other cubes, 10,000 to a part
//   details/NNNN.js   everything a cube's page shows (identity, label,
//                     settings, stages with their files and digests,
//                     messages, links to its products) for the cubes
//                     NNNN * 1000 .. + 999
//   viewer.js         with --viewer only: the spectral viewer on a cube's
//                     page, which loads the cube's values from its viewer
//                     data ("<cube> - viewer.js", a product written with
//                     the cube's other products, products/viewer_data.h)
//                     through its relative link, as the pictures are
//
// A browser refuses fetch() of a local file but runs a local <script src>,
// so the data are scripts that hand their values to gallery.js: cubes.js
// calls lamina_cubes({...}), a part lamina_more_cubes({...}), a chunk
// lamina_details({...}). The list shows its first cards from cubes.js
// alone and loads the parts after them, one at a time; it keeps in the page
// only the cards on screen (a block as high as all the cards, the visible
// ones placed in it, redrawn on scroll), so that 100,000 cubes open and
// filter at once. A cube's page loads only the chunk that holds it, so the
// gallery has two pages for any number of cubes. Every link is relative to
// DIR, each byte of a name outside the unreserved characters
// percent-encoded; every text is JSON (escaped by the JSON writer, names
// that are no UTF-8 with U+FFFD for their bad bytes), which the page puts in
// as text, never as markup.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/catalogue.h"
#include "platform/file_failure.h"
#include "platform/status.h"

namespace lamina {

// The cubes of each details/NNNN.js (gallery.js counts the same), the
// rows in cubes.js and in each list/NNNN.js.
constexpr std::size_t GALLERY_CHUNK = 1000;
constexpr std::size_t GALLERY_FIRST_ROWS = 500;
constexpr std::size_t GALLERY_LIST_PART = 10000;

// The gallery's marker, GALLERY_MARKER in its folder: "lamina-batch
// gallery" and the layout on its first line, then each file the gallery
// wrote, one per line, relative to the folder. A folder holds a gallery of
// this program when it holds the marker (or, written before there was one,
// the list's data cubes.js as this program writes it).
constexpr const char* GALLERY_MARKER = ".lamina-gallery";
constexpr int GALLERY_LAYOUT = 1;

// Whether a gallery may be written into `gallery_dir`: a folder that is
// missing or empty (but for temporary files of this program) or holds a
// gallery of this program, or any folder with `overwrite`; else why not.
status gallery_folder_usable(const std::string& gallery_dir, bool overwrite);

// Writes the gallery of `entries` (in their order) into `gallery_dir`,
// made when missing, each file under a temporary name renamed into place;
// nothing when it is in place, else why not. Of the files an earlier gallery
// in the folder wrote (its marker's list), those this one did not write
// again are removed; no other file is. With `viewer`, the page of each cube
// whose entry has the viewer's data (lamina-batch --viewer) shows the
// spectral viewer (viewer.js), loading the data from the cube's product.
std::optional<file_failure> write_gallery(const std::vector<catalogue_entry>& entries,
                                          const std::string& gallery_dir, bool viewer = false);

}  // namespace lamina
