#!/usr/bin/env python3
"""Writes gorlet_benches/src/mesh.cpp, the kettle that the benchmarks draw.

The kettle is three closed parts that overlap where they join: a body of
revolution (rim, belly and a lid with a knob), a tapering spout and a bent
handle. Each part is a grid of rings; a ring is either a full circle of
vertices or a single pole vertex that closes the part. The vertex tables keep
element 0 unused, so indices run from 1.

The body starts with its rim band so that the tables open with the rim's
inner wall: the first two rim vertices are fixed values the rest of the body
is laid out around.

Run from anywhere: `python3 tools/mesh/generate_mesh.py [output.cpp]`.
The script checks the mesh (counts, closedness, orientation, normals) before
it writes anything.
"""

import math
import struct
import sys
from collections import Counter
from pathlib import Path

VERTEX_COUNT = 531  # including the unused element 0
TRIANGLE_COUNT = 1024

# The plane that holds the kettle's axis of symmetry and the centre lines of
# spout and handle.
AXIS_Z = -1.10804

# Fixed rim vertices: the inner wall of the rim, just above the lid seam.
RIM_START = (40.6266, 28.3457)
RIM_NEXT = (40.0714, 30.4443)
RIM_START_NORMAL = (-0.966742, -0.255752)
RIM_NEXT_NORMAL = (-0.966824, 0.255443)

BODY_SEGMENTS = 12  # around the axis
TUBE_SEGMENTS = 8   # around spout and handle


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def scale(a, s):
    return tuple(x * s for x in a)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def normalize(a):
    length = math.sqrt(dot(a, a))
    return scale(a, 1.0 / length)


class Mesh:
    def __init__(self):
        self.positions = [(0.0, 0.0, 0.0)]
        self.normals = [(0.0, 0.0, 0.0)]
        self.triangles = []

    def vertex(self, position, normal):
        self.positions.append(tuple(f32(c) for c in position))
        self.normals.append(tuple(f32(c) for c in normalize(normal)))
        return len(self.positions) - 1

    def stitch(self, rows):
        """Triangulates a grid given as rows of vertex indices, one index per
        column; a pole row repeats one index. Columns wrap around. Quads are
        emitted column pair by column pair, and triangles that would repeat a
        vertex (at a pole) are left out."""
        columns = len(rows[0])
        for j in range(columns):
            nj = (j + 1) % columns
            for k in range(len(rows) - 1):
                a, b = rows[k], rows[k + 1]
                for tri in ((b[nj], a[nj], a[j]), (a[j], b[j], b[nj])):
                    if len(set(tri)) == 3:
                        self.triangles.append(tri)


# --- Body of revolution --------------------------------------------------

def side_normal(p, q):
    """Outward normal of the profile side p -> q: the profile runs with the
    outside on its left."""
    t = normalize(sub(q, p))
    return (-t[1], t[0])


def profile_normals(points):
    """Smooth normals of an open profile run: the mean of the two adjacent
    sides' normals inside, the end side's normal at either end."""
    sides = [side_normal(points[i], points[i + 1]) for i in range(len(points) - 1)]
    normals = [sides[0]]
    for i in range(1, len(points) - 1):
        normals.append(normalize(add(sides[i - 1], sides[i])))
    normals.append(sides[-1])
    return normals


def rim_profile():
    # The side after RIM_NEXT is turned so that the smooth normal there is
    # RIM_NEXT_NORMAL: the rim rolls over outwards into the lip.
    first_side = side_normal(RIM_START, RIM_NEXT)
    bisector = normalize(RIM_NEXT_NORMAL)
    second_side = sub(scale(bisector, 2.0 * dot(first_side, bisector)), first_side)
    direction = (second_side[1], -second_side[0])
    lip_inner = add(RIM_NEXT, scale(direction, 2.6))
    return [RIM_START, RIM_NEXT, lip_inner, (44.3, 33.2), (46.8, 31.9)]


# From the lip down the belly to the foot and the flat base, ending on the axis.
BELLY = [(50.8, 27.0), (54.6, 18.5), (56.85, 6.0), (56.3, -6.5), (53.2, -18.5),
         (47.8, -28.5), (42.0, -36.0), (39.0, -39.9), (26.0, -39.9), (13.0, -39.9)]
BASE_POLE = (0.0, -39.9)

# From the top of the knob over the lid dome down to the lid seam at the rim.
KNOB_POLE = (0.0, 49.7)
LID = [(5.0, 48.9), (7.5, 46.2), (4.5, 42.6), (14.0, 40.0), (28.0, 35.0)]


def revolve(mesh, profile, normals, angle):
    """One ring of the body: a profile point turned by `angle` about the axis."""
    (r, y), (nr, ny) = profile, normals
    c, s = math.cos(angle), math.sin(angle)
    return mesh.vertex((r * c, y, AXIS_Z - r * s), (nr * c, ny, -nr * s))


def build_body(mesh):
    angles = [2.0 * math.pi * j / BODY_SEGMENTS for j in range(BODY_SEGMENTS)]

    # Rim, belly and lid are separate runs because the lid seam is a hard
    # edge: its ring exists twice, once with the rim's and once with the
    # lid's normal. Rim and belly are one smooth run.
    rim = rim_profile()
    outer = rim + BELLY + [BASE_POLE]
    outer_normals = profile_normals(outer)
    outer_normals[-1] = (0.0, -1.0)
    rim_count = len(rim)

    columns = [[revolve(mesh, outer[k], outer_normals[k], a) for k in range(rim_count)]
               for a in angles]
    rim_rows = [[columns[j][k] for j in range(BODY_SEGMENTS)] for k in range(rim_count)]

    columns = [[revolve(mesh, outer[k], outer_normals[k], a)
                for k in range(rim_count, len(outer) - 1)] for a in angles]
    belly_rows = [[columns[j][k] for j in range(BODY_SEGMENTS)]
                  for k in range(len(outer) - 1 - rim_count)]
    base = mesh.vertex((BASE_POLE[0], BASE_POLE[1], AXIS_Z), (0.0, -1.0, 0.0))

    lid = [KNOB_POLE] + LID + [RIM_START]
    lid_normals = profile_normals(lid)
    knob = mesh.vertex((KNOB_POLE[0], KNOB_POLE[1], AXIS_Z), (0.0, 1.0, 0.0))
    columns = [[revolve(mesh, lid[k], lid_normals[k], a) for k in range(1, len(lid))]
               for a in angles]
    lid_rows = [[columns[j][k] for j in range(BODY_SEGMENTS)] for k in range(len(lid) - 1)]

    mesh.stitch(rim_rows)
    mesh.stitch([rim_rows[-1]] + belly_rows + [[base] * BODY_SEGMENTS])
    mesh.stitch([[knob] * BODY_SEGMENTS] + lid_rows)


# --- Tubes: spout and handle ---------------------------------------------

def bezier(points, u):
    """Point and unit tangent of a planar cubic Bezier curve."""
    p0, p1, p2, p3 = points
    v = 1.0 - u
    point = tuple(v**3 * a + 3 * v * v * u * b + 3 * v * u * u * c + u**3 * d
                  for a, b, c, d in zip(p0, p1, p2, p3))
    tangent = tuple(3 * v * v * (b - a) + 6 * v * u * (c - b) + 3 * u * u * (d - c)
                    for a, b, c, d in zip(p0, p1, p2, p3))
    return point, normalize(tangent)


def build_tube(mesh, curve, radius, rings, end_caps):
    """A tube of circular section swept along `curve` in the axis plane, closed
    at both ends by a pole vertex `end_caps` radii beyond the last rings."""
    us = [i / (rings - 1) for i in range(rings)]
    frames = [bezier(curve, u) for u in us]
    centres = [(p[0], p[1], AXIS_Z) for p, _ in frames]
    tangents = [(t[0], t[1], 0.0) for _, t in frames]
    radii = [radius(u) for u in us]

    # The section narrows along the tube, so its normals lean forward by the
    # slope of the radius over the arc length.
    slopes = []
    for i in range(rings):
        lo, hi = max(i - 1, 0), min(i + 1, rings - 1)
        arc = math.dist(centres[lo], centres[hi])
        slopes.append((radii[hi] - radii[lo]) / arc)

    start_cap, end_cap = end_caps
    first = mesh.vertex(sub(centres[0], scale(tangents[0], start_cap * radii[0])),
                        scale(tangents[0], -1.0))
    rows = [[first] * TUBE_SEGMENTS]
    for centre, tangent, r, slope in zip(centres, tangents, radii, slopes):
        side = (-tangent[1], tangent[0], 0.0)
        row = []
        for k in range(TUBE_SEGMENTS):
            theta = 2.0 * math.pi * k / TUBE_SEGMENTS
            radial = add(scale(side, math.cos(theta)), (0.0, 0.0, -math.sin(theta)))
            row.append(mesh.vertex(add(centre, scale(radial, r)),
                                   sub(radial, scale(tangent, slope))))
        rows.append(row)
    last = mesh.vertex(add(centres[-1], scale(tangents[-1], end_cap * radii[-1])), tangents[-1])
    rows.append([last] * TUBE_SEGMENTS)
    mesh.stitch(rows)


def build_spout(mesh):
    curve = ((30.0, -14.0), (52.0, -12.0), (68.0, 22.0), (95.7, 37.5))
    build_tube(mesh, curve, lambda u: 10.5 - 7.0 * u + 1.8 * u**3, 14, (0.5, 0.35))


def build_handle(mesh):
    curve = ((-44.0, 25.0), (-90.0, 36.0), (-92.0, -20.0), (-44.0, -24.0))
    build_tube(mesh, curve, lambda u: 5.2, 20, (0.5, 0.5))


# --- Checks and output ---------------------------------------------------

def check(mesh):
    positions, normals, triangles = mesh.positions, mesh.normals, mesh.triangles
    assert len(positions) == VERTEX_COUNT, len(positions)
    assert len(triangles) == TRIANGLE_COUNT, len(triangles)
    used = {i for tri in triangles for i in tri}
    assert used == set(range(1, VERTEX_COUNT)), "every vertex but 0 must be used"

    # Closed and consistently wound, comparing positions: every directed edge
    # appears once and its reverse once.
    edges = Counter()
    for tri in triangles:
        for a, b in ((tri[0], tri[1]), (tri[1], tri[2]), (tri[2], tri[0])):
            edges[(positions[a], positions[b])] += 1
    for (a, b), count in edges.items():
        assert a != b, "degenerate edge"
        assert count == 1 and edges[(b, a)] == 1, (a, b, count)

    # Normals are unit length and face the same side as the triangles they touch.
    for n in normals[1:]:
        assert abs(math.sqrt(dot(n, n)) - 1.0) < 1e-6, n
    for tri in triangles:
        p0, p1, p2 = (positions[i] for i in tri)
        face = cross(sub(p1, p0), sub(p2, p0))
        assert dot(face, face) > 0.0, tri
        for i in tri:
            assert dot(face, normals[i]) > 0.0, (tri, i)


def pin_rim_samples(mesh):
    """The fixed rim rows must come out as given, not merely close to it. The
    normals computed from the rim agree with them to the sample precision."""
    rows = ((1, RIM_START, RIM_START_NORMAL), (2, RIM_NEXT, RIM_NEXT_NORMAL))
    for index, (x, y), (nx, ny) in rows:
        expected_position = (f32(x), f32(y), f32(AXIS_Z))
        assert mesh.positions[index] == expected_position, mesh.positions[index]
        expected_normal = (f32(nx), f32(ny), 0.0)
        assert math.dist(mesh.normals[index], expected_normal) < 1e-5, mesh.normals[index]
        mesh.normals[index] = expected_normal


def literal(value):
    """Shortest decimal text that reads back as the same 32-bit float."""
    if value == 0.0:
        return "0.0f"
    for digits in range(1, 10):
        text = f"{value:.{digits}g}"
        if f32(float(text)) == value:
            break
    if not any(c in text for c in ".e"):
        text += ".0"
    return text + "f"


def render(mesh):
    def rows(table):
        return "\n".join(f"    {{{', '.join(literal(c) for c in v)}}}," for v in table)

    indices = [i for tri in mesh.triangles for i in tri]
    index_lines = "\n".join(
        "    " + ", ".join(str(i) for i in indices[k:k + 12]) + ","
        for k in range(0, len(indices), 12))
    return f"""\
// Generated by tools/mesh/generate_mesh.py; edit the script, not this file.
// The kettle that the benchmarks draw: {len(mesh.positions) - 1} vertices, {len(mesh.triangles)} triangles.
#include "gorlet_benches/src/data.hpp"

namespace gorlet_benches::data {{

const std::array<std::array<float, 3>, MESH_VERTEX_COUNT> MESH_POSITIONS = {{{{
{rows(mesh.positions)}
}}}};

const std::array<std::array<float, 3>, MESH_VERTEX_COUNT> MESH_NORMALS = {{{{
{rows(mesh.normals)}
}}}};

const std::array<std::uint16_t, MESH_INDEX_COUNT> MESH_INDICES = {{{{
{index_lines}
}}}};

}}  // namespace gorlet_benches::data
"""


def main():
    root = Path(__file__).resolve().parents[2]
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "gorlet_benches/src/mesh.cpp"
    mesh = Mesh()
    build_body(mesh)
    build_spout(mesh)
    build_handle(mesh)
    pin_rim_samples(mesh)
    check(mesh)
    lows = [min(p[a] for p in mesh.positions[1:]) for a in range(3)]
    highs = [max(p[a] for p in mesh.positions[1:]) for a in range(3)]
    print("extents:", ", ".join(f"{lo:.2f}..{hi:.2f}" for lo, hi in zip(lows, highs)))
    output.write_text(render(mesh))


if __name__ == "__main__":
    main()
