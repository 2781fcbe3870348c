#!/usr/bin/env python3
"""Authoring tool for the driving level: lays out the map (road network, eleven yards, fuel
stations, the yard exit, the delivery zone, scenery), the HUD, the five truck templates and the
nine trailer templates, and writes them as scene and template documents under content/.

The road distances between the yards (shortest paths along the road centre lines) go into the
level's SaveDataTemp tables; `truckgame --write-resources` turns those into the packaged resource
tables. Run this after changing the layout:

    tools/author_level.py && build-release/truckgame --write-resources
"""
import heapq
import json
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTENT = os.path.join(ROOT, "content")

ROAD_WIDTH = 12.0
SPUR_WIDTH = 10.0
YARD_SIZE = 60.0
YARD_OFFSET = 80.0  # yard centre to the road's centre line
GRID = 750.0
MAP_EDGE = 1000.0   # the walls around the map stand just inside this
EDGE_WALL = 10.0    # their thickness: no truck gets through one in a physics step

# Yard of each point: centre on the ground and heading (the direction from the yard to its road).
YARDS = {
    1: ((0.0, -830.0), 0.0),
    2: ((500.0, -830.0), 0.0),
    3: ((830.0, -300.0), 270.0),
    4: ((830.0, 400.0), 270.0),
    5: ((400.0, 830.0), 180.0),
    6: ((-400.0, 830.0), 180.0),
    7: ((-830.0, 300.0), 90.0),
    8: ((-830.0, -400.0), 90.0),
    9: ((80.0, 375.0), 270.0),
    10: ((-375.0, -80.0), 0.0),
    11: ((375.0, 80.0), 180.0),
}
START_YARD = 1

# Yard layout in yard coordinates (x across, z towards the gate and the road).
START_LOCAL = (0.0, -2.0)      # the truck's first position, facing the gate
MARKER_LOCAL = (0.0, 14.0)     # job marker
TRAILER_LOCAL = (0.0, -6.0)    # trailer spawn (coupling point), facing the gate
ANCHOR_LOCAL = (0.0, -12.0)    # delivery anchor, facing into the yard
EXIT_LOCAL = (0.0, 33.0)       # the start yard's exit trigger, across the gate

FUEL_STATIONS = [  # pads beside the road: (x, z) of the pad centre
    (12.0 + 6.0, -420.0),   # east of the cross road x = 0
    (750.0 - 18.0, 150.0),  # inside of the east road
    (-200.0, 750.0 - 18.0), # inside of the north road
]

CARGO = [
    "CONTAINER OF MACHINE PARTS",
    "REFRIGERATED FOOD",
    "LOGS FOR THE SAWMILL",
    "FUEL TANKER",
    "CONSTRUCTION STEEL",
    "CARS FOR THE DEALER",
    "GRAVEL AND SAND",
    "LIVESTOCK FEED",
    "HOUSEHOLD GOODS",
]

# Trailer types: (length from the coupling point to the rear, width, height, icon colour).
TRAILERS = [
    (12.6, 2.5, 4.0), (13.0, 2.5, 4.0), (11.0, 2.5, 3.2), (11.5, 2.5, 3.4), (12.0, 2.5, 1.6),
    (13.6, 2.5, 3.8), (10.0, 2.5, 2.2), (12.2, 2.5, 3.6), (13.2, 2.5, 4.0),
]

TANKER = CARGO.index("FUEL TANKER")  # its trailer is drawn as a tank

# Trucks, in the garage's order: (wheel base, top speed, acceleration, body colour name).
TRUCKS = [
    (4.2, 88.0, 2.4, "Red"), (4.4, 90.0, 2.6, "Blue"), (4.0, 92.0, 2.8, "White"),
    (4.6, 94.0, 3.0, "Black"), (4.5, 96.0, 3.2, "Yellow"),
]


def rot(h, x, z):
    """Yard coordinates to world offset for heading h (degrees)."""
    r = math.radians(h)
    return (x * math.cos(r) + z * math.sin(r), -x * math.sin(r) + z * math.cos(r))


def yard_point(p, local):
    (cx, cz), h = YARDS[p]
    dx, dz = rot(h, *local)
    return (round(cx + dx, 3), round(cz + dz, 3))


def v3(x, y, z):
    return [round(x, 4), round(y, 4), round(z, 4)]


def rect_outline(x0, z0, x1, z1):
    return [v3(x0, 0, z0), v3(x1, 0, z0), v3(x1, 0, z1), v3(x0, 0, z1)]


def obj(name, components=None, children=None, position=None, heading=None, rotation=None, active=None, scale=None):
    o = {"name": name}
    if active is not None:
        o["active"] = active
    if position is not None:
        o["position"] = position
    if heading is not None:
        o["heading"] = round(heading, 4)
    if rotation is not None:
        o["rotation"] = rotation
    if scale is not None:
        o["scale"] = scale
    if components:
        o["components"] = components
    if children:
        o["children"] = children
    return o


def solid(center, size, **fields):
    """A box that stops the truck and the trailer."""
    return comp("BoxCollider", center=center, size=size, **fields)


def comp(type_, enabled=None, **fields):
    c = {"type": type_}
    if enabled is not None:
        c["enabled"] = enabled
    if fields:
        c["fields"] = fields
    return c


def delegate(target, method):
    return [{"target": target, "method": method}]


# ---------------------------------------------------------------------------------------------
# Road network

def road_network():
    """Road centre-line segments, split at every spur junction, as a graph for distances."""
    nodes = {}
    edges = []

    def node(x, z):
        key = (round(x, 3), round(z, 3))
        nodes.setdefault(key, len(nodes))
        return key

    lines = []  # (a, b) straight roads between grid junctions
    for i in (-1, 0, 1):
        for j in (-1, 0):
            lines.append(((i * GRID, j * GRID), (i * GRID, (j + 1) * GRID)))  # north-south
            lines.append(((j * GRID, i * GRID), ((j + 1) * GRID, i * GRID)))  # east-west
    junctions = {}
    for p, ((cx, cz), h) in YARDS.items():
        fx, fz = rot(h, 0, 1)
        jx, jz = cx + fx * YARD_OFFSET, cz + fz * YARD_OFFSET
        junctions[p] = (round(jx, 3), round(jz, 3))
    segments = []
    for (a, b) in lines:
        pts = [a, b]
        for jp in junctions.values():
            if on_segment(jp, a, b):
                pts.append(jp)
        ax, az = a
        pts = sorted(set((round(x, 3), round(z, 3)) for x, z in pts), key=lambda q: (q[0] - ax) ** 2 + (q[1] - az) ** 2)
        for k in range(len(pts) - 1):
            segments.append((pts[k], pts[k + 1]))
            edges.append((node(*pts[k]), node(*pts[k + 1])))
    for p, jp in junctions.items():
        (cx, cz), _ = YARDS[p]
        edges.append((node(*jp), node(cx, cz)))
    return lines, segments, junctions, edges


def on_segment(p, a, b):
    (px, pz), (ax, az), (bx, bz) = p, a, b
    cross = (bx - ax) * (pz - az) - (bz - az) * (px - ax)
    if abs(cross) > 1e-6:
        return False
    dot = (px - ax) * (bx - ax) + (pz - az) * (bz - az)
    return 0 <= dot <= (bx - ax) ** 2 + (bz - az) ** 2


def shortest(edges, start):
    graph = {}
    for a, b in edges:
        d = math.dist(a, b)
        graph.setdefault(a, []).append((b, d))
        graph.setdefault(b, []).append((a, d))
    best = {start: 0.0}
    queue = [(0.0, start)]
    while queue:
        d, n = heapq.heappop(queue)
        if d > best.get(n, math.inf):
            continue
        for m, w in graph[n]:
            if d + w < best.get(m, math.inf):
                best[m] = d + w
                heapq.heappush(queue, (d + w, m))
    return best


def distance_tables(edges):
    tables = {}
    for p in YARDS:
        (cx, cz), _ = YARDS[p]
        best = shortest(edges, (round(cx, 3), round(cz, 3)))
        row = []
        for k in range(1, 12):
            (kx, kz), _ = YARDS[k]
            row.append(0.0 if k == p else round(best[(round(kx, 3), round(kz, 3))], 1))
        tables[p] = row
    return tables


# ---------------------------------------------------------------------------------------------
# Map objects

def surface_object(name, outline, size_xz, center_xz, material="material:Road"):
    cx, cz = center_xz
    sx, sz = size_xz
    return obj(name, [
        comp("NavMeshSurface", outline=outline),
        comp("MeshRenderer", material=material, center=v3(cx, 0, cz), size=v3(sx, 0.2, sz)),
    ])


def map_objects(lines, junctions):
    roads = []
    half = ROAD_WIDTH / 2
    for k, ((ax, az), (bx, bz)) in enumerate(lines):
        x0, x1 = min(ax, bx) - half, max(ax, bx) + half
        z0, z1 = min(az, bz) - half, max(az, bz) + half
        roads.append(surface_object(f"Road{k + 1}", rect_outline(x0, z0, x1, z1), (x1 - x0, z1 - z0),
                                    ((x0 + x1) / 2, (z0 + z1) / 2)))
    yards = []
    for p, ((cx, cz), h) in YARDS.items():
        hs = YARD_SIZE / 2
        gate = hs
        spur_len = YARD_OFFSET - gate
        children = [
            obj("Ground", [comp("NavMeshSurface", outline=rect_outline(-hs, -hs, hs, hs)),
                           comp("MeshRenderer", material="material:Yard", size=v3(YARD_SIZE, 0.2, YARD_SIZE))]),
            obj("Spur", [comp("NavMeshSurface",
                              outline=rect_outline(-SPUR_WIDTH / 2, gate - 1, SPUR_WIDTH / 2, gate + spur_len)),
                         comp("MeshRenderer", material="material:Road", center=v3(0, 0, gate + spur_len / 2),
                              size=v3(SPUR_WIDTH, 0.2, spur_len))]),
            obj("Office", [comp("MeshRenderer", material="material:Building", center=v3(0, 4, 0),
                                size=v3(12, 8, 10)), solid(v3(0, 4, 0), v3(12, 8, 10))],
                position=v3(hs - 10, 0, -hs + 8)),
        ]
        yards.append(obj(f"Yard{p}", children=children, position=v3(cx, 0, cz), heading=h))

    markers = []
    anchors = []
    spawns = []
    for p in YARDS:
        h = YARDS[p][1]
        mx, mz = yard_point(p, MARKER_LOCAL)
        markers.append(obj(f"JobMarker{p}", [
            comp("BoxCollider", isTrigger=True, center=v3(0, 2, 0), size=v3(10, 4, 8)),
            comp("TriggerJobs", point=p),
            comp("MeshRenderer", material="material:Green", center=v3(0, 0.05, 0), size=v3(10, 0.1, 8)),
        ], position=v3(mx, 0, mz), heading=h))
        ax, az = yard_point(p, ANCHOR_LOCAL)
        anchors.append(obj(f"Deconnect{p}", position=v3(ax, 0, az), heading=(h + 180) % 360))
        tx, tz = yard_point(p, TRAILER_LOCAL)
        spawns.append(obj(f"TrailerSpawn{p}", position=v3(tx, 0, tz), heading=h))

    stations = []
    for k, (x, z) in enumerate(FUEL_STATIONS):
        stations.append(obj(f"FuelStation{k + 1}", [
            comp("BoxCollider", isTrigger=True, center=v3(0, 2, 0), size=v3(12, 4, 12)),
            comp("TriggerFuel"),
            comp("NavMeshSurface", outline=rect_outline(-6, -6, 6, 6)),
            comp("MeshRenderer", material="material:Fuel", center=v3(0, 3, 0), size=v3(12, 6, 12)),
        ], position=v3(x, 0, z)))

    ex, ez = yard_point(START_YARD, EXIT_LOCAL)
    yard_exit = obj("YardExit", [
        comp("BoxCollider", isTrigger=True, center=v3(0, 2, 0), size=v3(14, 4, 3)),
        comp("TriggerLeaveEarly"),
    ], position=v3(ex, 0, ez), heading=YARDS[START_YARD][1])

    zone = obj("DeliveryZone", children=[
        obj("UncoupleTrigger", [comp("BoxCollider", isTrigger=True, center=v3(0, 1.5, -6), size=v3(6, 3, 26)),
                                comp("TriggerDeconnect")]),
        obj("ParkingInfoTrigger", [comp("BoxCollider", isTrigger=True, center=v3(0, 1.5, -6), size=v3(14, 3, 40)),
                                   comp("TriggerDeconnectInfo")]),
        obj("GreenZone", [comp("MeshRenderer", material="material:Green", center=v3(0, 0.05, -6),
                               size=v3(6, 0.1, 26))]),
    ], position=v3(0, -100, 0))

    return roads, yards, markers, anchors, spawns, stations, yard_exit, zone


def scenery():
    items = []
    # Street lights at the grid junctions, flickering out of step.
    for i in (-1, 0, 1):
        for j in (-1, 0, 1):
            items.append(obj(f"StreetLight{len(items) + 1}", [
                comp("Light", type="Point", intensity=1.5, range=25),
                comp("LightFlicker"),
            ], position=v3(i * GRID + 10, 6, j * GRID + 10)))
    # Wind turbines on the hills beyond the ring road.
    for k, (x, z) in enumerate([(-950, 950), (950, -950), (950, 950), (-950, -950)]):
        items.append(obj(f"WindTurbine{k + 1}", [
            comp("MeshRenderer", material="material:Building", center=v3(0, 30, 0), size=v3(3, 60, 3)),
            solid(v3(0, 30, 0), v3(3, 60, 3)),
        ], children=[
            obj("Rotor", [comp("Rotate", axis=v3(0, 0, 1), rate=45),
                          comp("MeshRenderer", material="material:Building", size=v3(40, 40, 1))],
                position=v3(0, 60, -2)),
        ], position=v3(x, 0, z)))
    # Flags that wave only while someone looks at them.
    for k, (x, z) in enumerate([(30, -790), (520, -790), (790, -320), (-790, 320)]):
        items.append(obj(f"Flag{k + 1}", [
            comp("MeshRenderer", material="material:Flag", center=v3(0, 8, 0), size=v3(2, 16, 2)),
            solid(v3(0, 8, 0), v3(2, 16, 2)),
            comp("Animation", clips=[{"name": "wave", "length": 2.0, "loop": True}], defaultClip="wave"),
            comp("AnimationOnOff", anim=f"Map/Scenery/Flag{k + 1}#Animation"),
        ], position=v3(x, 0, z)))
    # A crane in the start yard whose animation rings its bell.
    crane_x, crane_z = yard_point(START_YARD, (-22.0, -20.0))
    items.append(obj("YardCrane", [
        comp("MeshRenderer", material="material:Building", center=v3(0, 12, 0), size=v3(4, 24, 4)),
        solid(v3(0, 12, 0), v3(4, 24, 4)),
        comp("AudioSource", clip="clip:crane_bell"),
        comp("Animation", clips=[{"name": "swing", "length": 6.0, "loop": True,
                                  "events": [{"time": 3.0, "functionName": "PlayAudio"}]}],
             defaultClip="swing", playAutomatically=True),
        comp("AnimationAudio"),
    ], position=v3(crane_x, 0, crane_z)))
    # Buildings between the roads.
    k = 0
    for x in range(-600, 601, 300):
        for z in range(-600, 601, 300):
            if abs(x) < 100 or abs(z) < 100:
                continue
            k += 1
            items.append(obj(f"Building{k}", [
                comp("MeshRenderer", material="material:Building", center=v3(0, 10, 0), size=v3(40, 20, 40)),
                solid(v3(0, 10, 0), v3(40, 20, 40)),
            ], position=v3(x, 0, z)))
    return items


def map_edge():
    """Walls along the map's edge, beyond the ring road and the wind turbines."""
    walls = []
    inner = MAP_EDGE - EDGE_WALL / 2
    span = 2 * MAP_EDGE
    for name, (x, z), (sx, sz) in [("North", (0, inner), (span, EDGE_WALL)), ("South", (0, -inner), (span, EDGE_WALL)),
                                   ("East", (inner, 0), (EDGE_WALL, span)), ("West", (-inner, 0), (EDGE_WALL, span))]:
        walls.append(obj(f"Edge{name}", [
            comp("MeshRenderer", material="material:Building", center=v3(0, 3, 0), size=v3(sx, 6, sz)),
            solid(v3(0, 3, 0), v3(sx, 6, sz)),
        ], position=v3(x, 0, z)))
    return walls


# ---------------------------------------------------------------------------------------------
# HUD

def label(name, text="", position=None, active=None, **extra):
    return obj(name, [comp("UILabel", text=text, **extra)], position=position, active=active)


def sprite(name, sprite_name, position=None, active=None, children=None, components=None, **extra):
    comps = [comp("UISprite", spriteName=sprite_name, **extra)] + (components or [])
    return obj(name, comps, children=children, position=position, active=active)


def click_sound(clip="clip:button"):
    # Ahead of the control it sounds for: the sound plays before the handler hides the control.
    return comp("UIPlaySound", audioClip=clip)


def button(name, target, method, position=None, text=None, extra=None, active=None, sound="clip:button"):
    comps = [comp("UISprite", spriteName="Button"), click_sound(sound),
             comp("UIButton", onClick=delegate(target, method))]
    comps += extra or []
    children = [label("Label", text)] if text else None
    return obj(name, comps, children=children, position=position, active=active)


def tween_position(frm, to, duration=0.3):
    return comp("TweenPosition", enabled=False, **{"from": frm, "to": to, "duration": duration})


def tween_alpha(frm, to, duration=0.3):
    return comp("TweenAlpha", enabled=False, **{"from": frm, "to": to, "duration": duration})


def panel(name, hidden, shown, children, active=False, widget="UISprite"):
    return obj(name, [comp(widget, spriteName="Panel"), tween_position(hidden, shown)], children=children,
               position=hidden, active=active)


def pause(target):
    return target, "UIManager.OnClickPause"


def hud():
    ui = "UIRoot"
    on_pause = ("UIRoot", "UIManager.OnClickPause")
    rows = []
    for i in range(1, 6):
        y = 120 - (i - 1) * 60
        rows.append(obj(f"Row{i}", children=[
            sprite("Avatar", "TrailerIcon1", position=v3(-330, 0, 0)),
            label("Definition", position=v3(-180, 0, 0)),
            label("Points", position=v3(0, 0, 0)),
            label("Weight", position=v3(100, 0, 0)),
            label("Distance", position=v3(180, 0, 0)),
            label("Price", position=v3(260, 0, 0)),
            button(f"BTake{i}", "GameManager", "JobsManager.createJob", position=v3(340, 0, 0), text="TAKE"),
        ], position=v3(0, y, 0)))
    jobs = panel("Jobs", v3(0, -800, 0), v3(0, 0, 0), rows + [
        label("Title", "DELIVERY JOBS", position=v3(0, 200, 0)),
        button("BJobsBack", ui, "UIManager.JobsBack", position=v3(0, -200, 0), text="BACK"),
    ])

    pause_menu = panel("Pause", v3(0, 800, 0), v3(0, 0, 0), [
        label("Title", "PAUSED", position=v3(0, 180, 0)),
        button("BContinue", *on_pause, position=v3(0, 80, 0), text="CONTINUE"),
        button("BSettings", *on_pause, position=v3(0, 10, 0), text="SETTINGS"),
        button("BRestart", *on_pause, position=v3(0, -60, 0), text="RESTART"),
        button("BMainMenu", *on_pause, position=v3(0, -130, 0), text="MAIN MENU"),
        obj("IASPause", [comp("UITexture", textureName="HouseAdvert")], position=v3(300, 0, 0), active=False),
    ])
    settings = panel("Settings", v3(0, 800, 0), v3(0, 0, 0), [
        label("Title", "SETTINGS", position=v3(0, 180, 0)),
        obj("Slider", [comp("UISprite", spriteName="SliderBar"),
                       comp("UISlider", value=1.0, onChange=delegate(*on_pause))], position=v3(0, 90, 0)),
        obj("CheckBox", [comp("UISprite", spriteName="CheckBox"),
                         click_sound(), comp("UIToggle", value=True, onChange=delegate(*on_pause))],
            position=v3(-220, 90, 0)),
        button("ButtonController", *on_pause, position=v3(0, 0, 0)),
        label("ControllerLabel", "STEERING", position=v3(0, -40, 0)),
        button("BSettingsSave", *on_pause, position=v3(-100, -140, 0), text="SAVE"),
        button("BSettingsBack", *on_pause, position=v3(100, -140, 0), text="BACK"),
    ])

    def dash(name, kind, x):
        return obj(name, [comp("UISprite", spriteName=name), click_sound(),
                          comp("UIButton", onClick=delegate(f"UIRoot/Dashboard/{name}", "DashboardButton.OnClicked")),
                          comp("DashboardButton", _buttonType=kind)], position=v3(x, 0, 0))
    dashboard = obj("Dashboard", children=[
        dash("DashStart", "Start", -300),
        dash("DashHeadlights", "Headlights", -220),
        dash("DashLeftIndicator", "LeftIndicator", -140),
        dash("DashHazard", "Hazard", -60),
        dash("DashRightIndicator", "RightIndicator", 20),
        dash("DashWipers", "Wipers", 100),
        obj("DashGear", [comp("UISprite", spriteName="GearLever"),
                         comp("UIProgressBar", value=0.0, numberOfSteps=2,
                              onChange=delegate("UIRoot/Dashboard/DashGear", "DashboardButton.ChangeGear")),
                         comp("DashboardButton", _buttonType="Gear")], position=v3(200, 0, 0)),
        obj("DashHorn", [comp("UISprite", spriteName="Horn"),
                         comp("DashboardButton", _buttonType="Start"),
                         comp("UIEventTrigger",
                              onPress=delegate("UIRoot/Dashboard/DashHorn", "DashboardButton.OnClickHorn"),
                              onRelease=delegate("UIRoot/Dashboard/DashHorn", "DashboardButton.OffClickHorn"))],
            position=v3(290, 0, 0)),
    ], position=v3(0, -300, 0))

    controls = obj("Controls", children=[
        sprite("SteeringWheel", "SteeringWheel", position=v3(-480, -200, 0),
               components=[comp("SteeringWheelController")], width=220, height=220),
        sprite("ArrowLeft", "ArrowLeft", position=v3(-560, -260, 0), components=[comp("PedalButton")]),
        sprite("ArrowRight", "ArrowRight", position=v3(-400, -260, 0), components=[comp("PedalButton")]),
        sprite("GasPedal", "GasPedal", position=v3(560, -220, 0), components=[comp("PedalButton")]),
        sprite("BrakePedal", "BrakePedal", position=v3(440, -240, 0), components=[comp("PedalButton")]),
    ])

    finish = obj("Finish", children=[
        obj("Panel", [comp("UISprite", spriteName="Panel"),
                      comp("TweenScale", enabled=False, **{"from": v3(0.2, 0.2, 1), "to": v3(1, 1, 1),
                                                           "duration": 0.3})], scale=v3(0.2, 0.2, 1)),
        obj("Cont1", [comp("UIWidget", alpha=0.0), tween_alpha(0.0, 1.0)], children=[
            label("Experience", position=v3(120, 0, 0)),
        ], position=v3(0, 140, 0)),
        obj("Cont2", [comp("UIWidget", alpha=0.0), tween_alpha(0.0, 1.0)], children=[
            label("JobPrice", position=v3(-120, 0, 0)), label("JobPriceResult", position=v3(120, 0, 0)),
            label("Cargo", position=v3(-120, -40, 0)), label("CargoResult", position=v3(120, -40, 0)),
        ], position=v3(0, 80, 0)),
        obj("Cont3", [comp("UIWidget", alpha=0.0), tween_alpha(0.0, 1.0)], children=[
            label("DoubleCash", position=v3(120, 0, 0)),
        ], position=v3(0, -10, 0)),
        obj("TotalRow", [comp("UIWidget", alpha=0.0), tween_alpha(0.0, 1.0)], children=[
            label("TotalCash", position=v3(120, 0, 0)),
            button("WatchTotal", *on_pause, position=v3(260, 0, 0), text="x2"),
        ], position=v3(0, -60, 0)),
        obj("Buttons", [comp("UIWidget", alpha=0.0), tween_alpha(0.0, 1.0)], children=[
            button("BFinishMainMenu", *on_pause, position=v3(-120, 0, 0), text="MAIN MENU"),
            button("BFinishRestart", *on_pause, position=v3(120, 0, 0), text="RESTART"),
        ], position=v3(0, -140, 0)),
        obj("LastRow", [comp("UIWidget", alpha=0.0), tween_alpha(0.0, 1.0)], children=[
            button("Watch", *on_pause, position=v3(0, 0, 0), text="WATCH FOR +1000"),
        ], position=v3(0, -210, 0)),
        obj("IASFinish", [comp("UITexture", textureName="HouseAdvert")], position=v3(350, 0, 0), active=False),
    ], active=False)

    fuel = panel("Fuel", v3(0, -800, 0), v3(0, 0, 0), [
        label("FuelText", position=v3(0, 40, 0)),
        button("BFuelTake", ui, "UIManager.TakeFuel", position=v3(0, -50, 0), text="REFUEL", sound="clip:refuel"),
        obj("BFuelTOff", [comp("UISprite", spriteName="Button"), click_sound(),
                          comp("UIButton", onClick=delegate("UIRoot/Fuel/BFuelTOff", "DashboardButton.OnClicked")),
                          comp("DashboardButton", _buttonType="Start")],
            children=[label("Label", "ENGINE OFF")], position=v3(0, -50, 0)),
    ])

    children = [
        obj("MessageBox", [comp("UISprite", spriteName="MessageBox")], children=[label("MessageLabel")],
            position=v3(0, 280, 0), active=False),
        obj("BG", [comp("UISprite", spriteName="Black", alpha=0.0, width=1280, height=720), tween_alpha(0.0, 0.85)],
            active=False),
        jobs,
        panel("EngineWarning", v3(0, 800, 0), v3(0, 200, 0), [label("WarningLabel")]),
        panel("Connect", v3(800, -100, 0), v3(400, -100, 0), [
            button("BConnect", "GameManager", "CControls.Connect", text="COUPLE")]),
        panel("Deconnect", v3(800, -100, 0), v3(400, -100, 0), [
            button("BDeconnect", "GameManager", "CControls.Deconnect", text="UNCOUPLE")]),
        panel("ParkInfo", v3(0, -800, 0), v3(0, 0, 0), [
            label("Text", "PARK BOTH ENDS OF THE TRAILER ON THE GREEN ZONE"),
            button("BParkInfoClose", ui, "UIManager.CloseInfoParking", position=v3(0, -120, 0), text="OK")]),
        fuel,
        pause_menu,
        settings,
        finish,
        button("BPause", *on_pause, position=v3(590, 310, 0)),
        button("BCamera", "Main Camera", "VehicleCameraController.changeCamera", position=v3(520, 310, 0)),
        button("BMirrors", "Main Camera", "VehicleCameraController.changeMirrors", position=v3(450, 310, 0)),
        button("BRate", ui, "UIManager.goToAppPage", position=v3(-590, 310, 0)),
        dashboard,
        controls,
        obj("MirrorFrame", [comp("UISprite", spriteName="MirrorFrame", enabled=False)], children=[
            obj("MirrorPicture", [comp("UITexture", textureName="MirrorRight", enabled=False)]),
        ], position=v3(500, 150, 0)),
        obj("Loading", [comp("UISprite", spriteName="Loading", alpha=0.0, width=1280, height=720)], active=False),
        obj("Fader", [comp("UISprite", spriteName="Black", width=1280, height=720, color=[0, 0, 0, 1])]),
    ]

    R = "UIRoot/"
    manager = comp(
        "UIManager",
        _widgetLoading=R + "Loading",
        _transitions="clip:transition",
        _cashClip="clip:cash",
        _sliderMusic=R + "Settings/Slider",
        _toogleMusic=R + "Settings/CheckBox",
        _txtController=R + "Settings/ControllerLabel",
        _buttonFuelTake=R + "Fuel/BFuelTake",
        _buttonFuelTOff=R + "Fuel/BFuelTOff",
        _txtFuel=R + "Fuel/FuelText",
        _tweenFuel=R + "Fuel",
        ingameMessageContainer=R + "MessageBox",
        ingameMessageLabel=R + "MessageBox/MessageLabel",
        _txtEngineWarning=R + "EngineWarning/WarningLabel",
        _widgetBG=R + "BG",
        _widgetPauseScreen=R + "Pause",
        _tweenBG=R + "BG",
        _tweenJobs=R + "Jobs",
        _tweenPauseScreen=R + "Pause",
        _tweenParkInfo=R + "ParkInfo",
        _tweenSettings=R + "Settings",
        _tweenConnect=R + "Connect",
        _tweenDeconnect=R + "Deconnect",
        _tweenEngineWarning=R + "EngineWarning",
        _tweenFinish=R + "Finish/Panel",
        _tweenCont1=R + "Finish/Cont1",
        _tweenCont2=R + "Finish/Cont2",
        _tweenCont3=R + "Finish/Cont3",
        _tweenTotalCash=R + "Finish/TotalRow",
        _tweenButtons=R + "Finish/Buttons",
        _tweenLastClick=R + "Finish/LastRow",
        _finish=R + "Finish",
        _lastClick2=R + "Finish/LastRow/Watch",
        _totalClick2=R + "Finish/TotalRow/WatchTotal",
        _txtExperience=R + "Finish/Cont1/Experience",
        _txtJobPrice=R + "Finish/Cont2/JobPrice",
        _txtJobPriceResult=R + "Finish/Cont2/JobPriceResult",
        _txtCargo=R + "Finish/Cont2/Cargo",
        _txtCargoResult=R + "Finish/Cont2/CargoResult",
        _txtDoubleCash=R + "Finish/Cont3/DoubleCash",
        _txtTotalCash=R + "Finish/TotalRow/TotalCash",
        fader=R + "Fader",
        fadeTime=1.0,
        ias_finish=R + "Finish/IASFinish",
        ias_pause=R + "Pause/IASPause",
    )
    root = obj("UIRoot", [
        comp("UIRoot", manualWidth=1280, manualHeight=720),
        comp("VehicleDashboard"),
        comp("AudioSource", ignoreListenerPause=True, spatialBlend=0.0),
        manager,
        comp("TouchDrivingControls", gasPedal=R + "Controls/GasPedal", brakePedal=R + "Controls/BrakePedal",
             leftArrow=R + "Controls/ArrowLeft", rightArrow=R + "Controls/ArrowRight",
             steeringWheel=R + "Controls/SteeringWheel",
             steeringSource=R + "Controls/SteeringWheel#SteeringWheelController"),
    ], children=children, position=v3(0, 10000, 0))
    return root


def job_rows():
    rows = []
    for i in range(1, 6):
        base = f"UIRoot/Jobs/Row{i}/"
        rows.append({"avatar": base + "Avatar", "jobDefinition": base + "Definition", "points": base + "Points",
                     "weight": base + "Weight", "distance": base + "Distance", "price": base + "Price"})
    return rows


# ---------------------------------------------------------------------------------------------
# Templates

def truck_template(index):
    wheel_base, top_speed, accel, colour = TRUCKS[index]
    name = f"Truck{index}"
    chassis_children = [
        obj("Mirrors", children=[
            obj("Right Mirror", [comp("Camera", fieldOfView=40, farClipPlane=300, targetTexture="MirrorRight",
                                      enabled=False),
                                 comp("CamFix", cam="Chassis/Mirrors/Right Mirror#Camera")],
                position=v3(1.6, 2.8, 5.4), heading=170),
            obj("Left Mirror", [comp("Camera", fieldOfView=40, farClipPlane=300, targetTexture="MirrorLeft",
                                     enabled=False),
                                comp("CamFix", cam="Chassis/Mirrors/Left Mirror#Camera")],
                position=v3(-1.6, 2.8, 5.4), heading=190),
        ]),
        obj("Left Mirror1", [comp("MeshRenderer", material="material:MirrorGlass", size=v3(0.1, 0.6, 0.3)),
                             comp("ChangeMat", m1="material:MirrorPicture", m2="material:MirrorGlass",
                                  myRenderer="Chassis/Left Mirror1#MeshRenderer")],
            position=v3(-1.6, 2.6, 5.4)),
        obj("Body", [comp("MeshRenderer", material=f"material:Truck{colour}", center=v3(0, 1.8, 2.5),
                          size=v3(2.5, 3.2, 8))]),
    ]
    if index != 2:  # the white truck has a single left mirror glass
        chassis_children.insert(2, obj("Left Mirror2", [
            comp("MeshRenderer", material="material:MirrorGlass", size=v3(0.1, 0.3, 0.3)),
            comp("ChangeMat", m1="material:MirrorPicture", m2="material:MirrorGlass",
                 myRenderer="Chassis/Left Mirror2#MeshRenderer")], position=v3(-1.6, 2.1, 5.4)))
    # The engine's sounds keep full loudness out to the chase camera, even pulled back behind a
    # trailer (22 m behind, 5 m up).
    engine_heard = 25
    sounds = obj("Sounds", children=[
        obj("Starter", [comp("AudioSource", clip="clip:starter", minDistance=engine_heard)]),
        obj("EngineOff", [comp("AudioSource", clip="clip:engine_off", minDistance=engine_heard)]),
        obj("Engine", [comp("AudioSource", clip="clip:engine", loop=True, minDistance=engine_heard)]),
        obj("Horn", [comp("AudioSource", clip="clip:horn", loop=True)]),
        obj("Wiper", [comp("AudioSource", clip="clip:wiper_up")]),
        obj("Clunk", [comp("AudioSource", clip="clip:clunk")]),
    ])
    wiper = obj("WiperArms", [
        comp("Animation", clips=[{"name": "wiper", "length": 1.2, "loop": True, "events": [
            {"time": 0.05, "functionName": "playUp"}, {"time": 0.6, "functionName": "playDown"},
            {"time": 1.15, "functionName": "offWiper"}]}]),
        comp("WiperControl", wiperUp="clip:wiper_up", wiperDown="clip:wiper_down"),
    ], position=v3(0, 2.4, 6.2))
    views = [
        obj("LookAt", position=v3(0, 2.0, 2.0)),
        obj("DriverView", position=v3(-0.6, 2.7, 5.0)),
        obj("Fixed1", position=v3(0, 3.5, 14.0), heading=180),
        obj("Fixed2", position=v3(9.0, 3.0, 3.0), heading=270),
    ]
    s = "Sounds/"
    root = obj(name, [
        comp("Rigidbody", mass=9000.0),
        comp("VehicleController", engineRunning=False, maxSpeed=top_speed, acceleration=accel,
             wheelBase=wheel_base, starterSound=s + "Starter#AudioSource", engineOffSound=s + "EngineOff#AudioSource",
             engineSound=s + "Engine#AudioSource", hornSound=s + "Horn#AudioSource",
             wiperSound=s + "Wiper#AudioSource", clunkSound=s + "Clunk#AudioSource",
             wiperAnimation="WiperArms#Animation"),
        comp("PlayerTruck"),
        # What triggers see of the truck; the hull below is what meets the world.
        comp("BoxCollider", center=v3(0, 1.6, 2.5), size=v3(2.5, 3.2, 8.0), blocksBodies=False),
        comp("VehicleViewConfig", lookAtPoint="LookAt", driverView="DriverView", fixedPosition1="Fixed1",
             fixedPosition2="Fixed2", viewDistance=10.0, viewHeight=3.5, viewDamping=3.0),
    ], children=[
        obj("Chassis", children=chassis_children),
        # The cab, and the low chassis behind it that runs in under a trailer's nose.
        # Backed up against a trailer's nose, the coupling area still reaches its coupling point.
        obj("Hull", [solid(v3(0, 1.85, 3.75), v3(2.5, 3.1, 5.5), seenByTriggers=False),
                     solid(v3(0, 0.7, -0.25), v3(2.5, 0.8, 2.5), seenByTriggers=False)]),
        obj("CouplingArea", [comp("SphereCollider", isTrigger=True, radius=1.0), comp("TriggerConnect")],
            position=v3(0, 1.2, -0.4)),
        obj("TrafficControl"),
        sounds,
        wiper,
    ] + views)
    return {"object": root}


def trailer_template(t):
    length, width, height = TRAILERS[t]
    wheels = []
    for k, (x, z) in enumerate([(-1.0, -length + 2.0), (1.0, -length + 2.0), (-1.0, -length + 3.4),
                                (1.0, -length + 3.4)]):
        wheels.append(obj(f"Wheel{k + 1}", [comp("WheelCollider", enabled=False, radius=0.5),
                                            comp("WheelBehaviour", enabled=False, radius=0.5)],
                          position=v3(x, 0.5, z)))
    root = obj(f"Trailer{t}", [
        comp("Rigidbody", isKinematic=True, mass=7000.0),
        comp("ConfigurableJoint", angularYLimit=80.0),
        comp("TrailerController", enabled=False, length=length - 2.7,
             wheelColliders=[f"Wheel{k + 1}#WheelCollider" for k in range(4)]),
        comp("BoxCollider", center=v3(0, 1.2 + height / 2, -length / 2 + 0.6), size=v3(width, height, length)),
        comp("MeshRenderer", material=f"material:Trailer{t}", center=v3(0, 1.2 + height / 2, -length / 2 + 0.6),
             size=v3(width, height, length), **({"mesh": "Cylinder"} if t == TANKER else {})),
    ], children=[
        obj("Connection", [comp("SphereCollider", radius=0.5, blocksBodies=False)], position=v3(0, 1.2, 0.3)),
        obj("DeconnectionPoint", [comp("SphereCollider", radius=0.3, blocksBodies=False)], position=v3(0, 1.0, 0.8)),
        obj("DeconnectionPoint", [comp("SphereCollider", radius=0.3, blocksBodies=False)],
            position=v3(0, 1.0, -length + 0.5)),
        # Below the body (which the box above covers): the axle group and the landing legs.
        obj("Hull", [solid(v3(0, 0.75, -length + 2.7), v3(width, 0.9, 2.4), seenByTriggers=False),
                     solid(v3(0, 0.75, -3.0), v3(width - 0.2, 0.9, 0.4), seenByTriggers=False)]),
    ] + wheels)
    return {"object": root}


# ---------------------------------------------------------------------------------------------

def level_document(tables):
    lines, segments, junctions, _ = road_network()
    roads, yards, markers, anchors, spawns, stations, yard_exit, zone = map_objects(lines, junctions)
    fields = {f"distancesFT{p}": tables[p] for p in range(1, 12)}
    fields["positions"] = [f"Map/TrailerSpawns/TrailerSpawn{p}" for p in range(1, 12)]
    fields["JobDefinitions"] = CARGO
    objects = [
        obj("GameVariables", [comp("GameVariables"), comp("EMInitializer")]),
        obj("NavMesh", [comp("NavMeshBuilder", bakedFile="Level.navmesh",
                             settings={"cellSize": 1.0, "cellHeight": 0.2, "agentRadius": 0.0, "tileSize": 256})]),
        obj("VehicleSpawner", [comp("VehicleManager", vCC="Main Camera#VehicleCameraController",
                                    selectableVehicles=[f"@templates/trucks/Truck{i}#VehicleController"
                                                        for i in range(len(TRUCKS))])]),
        obj("GameManager", [
            comp("JobsManager", jobsTriggers="Map/JobMarkers", uiJobList=job_rows(),
                 trailerManager="GameManager#TrailerManager", deconnectionTriggers="Map/Deconnections",
                 deconnection="Map/DeliveryZone", pathDraw="MapCamera#PathDraw"),
            comp("TrailerManager", trailers=[{"_position": v3(0, 0, 0), "trailer": f"@templates/trailers/Trailer{t}"}
                                             for t in range(9)]),
            comp("CControls", deconnection="Map/DeliveryZone", VCC="Main Camera#VehicleCameraController",
                 pathDraw="MapCamera#PathDraw", connectedExtrafixed=v3(0, 7, -30)),
            comp("SaveDataTemp", enabled=False, **fields),
        ]),
        hud(),
        obj("Main Camera", [comp("Camera", fieldOfView=60, farClipPlane=1500, depth=0),
                            comp("VehicleCameraController", enabled=False, mode="SmoothFollow",
                                 mirrorRightI="UIRoot/MirrorFrame",
                                 mirrorRightT="UIRoot/MirrorFrame/MirrorPicture")],
            position=v3(0, 10, -850)),
        obj("MapCamera", [comp("Camera", enabled=False, orthographic=True, orthographicSize=150,
                               targetTexture="Map", depth=1),
                          comp("PathDraw", r="MapCamera#LineRenderer", pathOffset=v3(0, 2, 0)),
                          comp("LineRenderer", material="material:RouteLine", startWidth=6.0, endWidth=6.0,
                               startColor=[1, 0, 0, 1], endColor=[1, 0, 0, 1])]),
        obj("Map", children=[
            obj("Roads", children=roads),
            obj("Yards", children=yards),
            obj("JobMarkers", children=markers),
            obj("Deconnections", children=anchors),
            obj("TrailerSpawns", children=spawns),
            obj("FuelStations", children=stations),
            yard_exit,
            zone,
            obj("Scenery", children=scenery()),
            obj("MapEdge", children=map_edge()),
        ]),
    ]
    return {"objects": objects}


def write(path, document):
    full = os.path.join(CONTENT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        json.dump(document, f, indent=1)
        f.write("\n")


def main():
    _, _, _, edges = road_network()
    tables = distance_tables(edges)
    write("scenes/Level.json", level_document(tables))
    for i in range(len(TRUCKS)):
        write(f"templates/trucks/Truck{i}.json", truck_template(i))
    for t in range(len(TRAILERS)):
        write(f"templates/trailers/Trailer{t}.json", trailer_template(t))
    sx, sz = yard_point(START_YARD, START_LOCAL)
    print(f"start transform: ({sx}, 0, {sz}) heading {YARDS[START_YARD][1]}")
    for p in range(1, 12):
        print(p, tables[p])


if __name__ == "__main__":
    main()
