-- The GUI script of the default content. It runs once when the window is built, with the window's
-- parameters in place; the window draws the stream left in GUIPrimitives (GUIPrimitivesN values).
GUIPrimitives = {}
GUIPrimitivesN = 0

-- The face: the master volume and the output meters in the left column, the kit's twelve pieces (name,
-- pad, level fader and mute) in the middle with the groove player's pattern below them, the grooves in
-- the right column's lower half and the presets in the header. Every control draws from its
-- parameter when the window repaints, and every parameter it shows asks for that repaint when it
-- changes, from whatever side, so the face always shows the model. Nothing follows a clock until the
-- user or the audio moves something, so the first frame is the same in every run.
local face = {
    background = 0x16191E,
    panel = 0x22262D,
    frame = 0x3A414C,
    text = 0xE6E2D8,
    dim = 0x8A93A0,
    -- A pad's note: brighter than dim, which the pad's grey would leave too faint for small text.
    padText = 0xB9C0CA,
    accent = 0x4FB3E8,
    track = 0x0F1114,
    pad = 0x39404B,
    padLit = 0xE8A33D,
    mute = 0xD9534F,
    meterLow = 0x5CC36B,
    meterHigh = 0xE8C33D,
    meterClip = 0xD9534F,
    level = 0x3C7FA8,
}

local function add(...)
    local n = GUIPrimitivesN
    for i = 1, select('#', ...) do
        n = n + 1
        GUIPrimitives[n] = select(i, ...)
    end
    GUIPrimitivesN = n
end

local function fill(x, y, w, h, colour)
    add(1002, x, y, w, h, colour, 1, 0, 0)
end

local function frame(x, y, w, h, colour)
    add(1003, x, y, w, h, 1, colour, 1, 0)
end

-- The face's pictures, made by the build (tools/make_face): its bitmap fonts and the nine-slice sources
-- of its plates. Without them the text falls back to the window's default font and the plates to flat
-- colours, so the face still works from a bare content folder. A file that is there but does not decode
-- (the engine logs it once) counts as missing: a font that measures -1, a picture of no size.
local function loadFaceFont(name)
    local ok, index = pcall(proc, "loadFont", "app", name, true)
    if not ok or type(index) ~= "number" or index < 0 then
        return -1
    end
    local measured, width = pcall(proc, "getTextExtent", "A", index)
    if not measured or type(width) ~= "number" or width <= 0 then
        return -1
    end
    return index
end
local faceFont = loadFaceFont("Face/font.tga")
local titleFont = loadFaceFont("Face/title.tga")
if titleFont < 0 then
    titleFont = faceFont
end
local plates = {}
for _, kind in ipairs({ "panel", "well", "button", "lit", "hit", "mute" }) do
    local ok, index = pcall(proc, "loadBitmap", "app", "Face/" .. kind .. "__tr.tga", true)
    if ok and type(index) == "number" and index >= 0 then
        local sized, width, height = pcall(proc, "getBitmapSize", index)
        if sized and type(width) == "number" and width > 0 and type(height) == "number" and height > 0 then
            plates[kind] = index
        end
    end
end
local plateColours = {
    panel = face.panel, well = face.track, button = face.pad, lit = face.accent, hit = face.padLit,
    mute = face.mute,
}

-- One text line in a font (the face's unless given); align 0 left, 1 centred, 2 right.
local function text(x, y, w, h, colour, align, s, font)
    add(1001, x, y, w, h, font or faceFont, colour, 1, align, 1, #s)
    for i = 1, #s do
        add(s:byte(i))
    end
end

-- The text cut to fit a width in the face's font, with "..." where it was cut. It is measured with the
-- spacing text() draws with (1: the font's own), or a long text would run past its box.
local function fitted(s, width)
    local function fits(t)
        local ok, w = pcall(proc, "getTextExtent", t, faceFont, 1)
        return not ok or type(w) ~= "number" or w <= width
    end
    if fits(s) then
        return s
    end
    for n = #s - 1, 0, -1 do
        local cut = s:sub(1, n) .. "..."
        if fits(cut) then
            return cut
        end
    end
    return ""
end

-- A plate: a raised panel, a sunken well, a button face (lit, struck or muted), nine-sliced to any size.
local function plate(kind, x, y, w, h)
    local bitmap = plates[kind]
    if bitmap then
        add(1000, x, y, w, h, bitmap, 0, 1, 0x808080)
    else
        fill(x, y, w, h, plateColours[kind])
        frame(x, y, w, h, face.frame)
    end
end

local function clamp01(v)
    return math.max(0, math.min(1, v))
end

local function value(name, fallback)
    local ok, v = pcall(cpp.get, cpp, name)
    if not ok or type(v) ~= "number" or v ~= v then
        return fallback
    end
    return v
end

-- The host's texts of the two styles the face shows, computed in single precision as the host's are,
-- so the control and the host's own display never differ.
local f = truncToFloat
local function percentText(v)
    return string.format("%.0f %%", f(f(v) * 100))
end

local function decibelText(v)
    v = f(v)
    if v <= 0 then
        return "-inf"
    end
    return string.format("%.1f dB", f(f(f(40 * v) - 29) - f(1 / v)))
end

-- The kit's pieces, in the order of the kit's slots. Notes come from the kit's own map (the keymap of
-- its KVSampler text): a pad plays the first note that strikes its piece, a "hit" before any other. The
-- same text names the kit's output ports and the channels each slot plays on, so the face knows which
-- outputs the kit leaves unused.
local pieces = {
    { slot = "Kick", label = "Kick" },
    { slot = "Snare", label = "Snare" },
    { slot = "HiHat", label = "Hi-Hat" },
    { slot = "TomHigh", label = "Tom High" },
    { slot = "TomMid", label = "Tom Mid" },
    { slot = "TomFloor", label = "Tom Floor" },
    { slot = "Crash", label = "Crash" },
    { slot = "Splash", label = "Splash" },
    { slot = "Ride", label = "Ride" },
    { slot = "Ride24", label = "Ride 24" },
    { slot = "Cowbell", label = "Cowbell" },
    { slot = "HandClap", label = "Hand Clap" },
}

local function readKit()
    local notes, usedPorts, slots = {}, {}, {}
    local ok, kit = pcall(function()
        if cpp:resourceExists("sound", "kit.kvsampler", true) then
            return cpp:getTextResource("sound", "kit.kvsampler", true)
        end
    end)
    if not ok or type(kit) ~= "string" then
        return notes, nil, nil
    end
    local section, portOf = nil, {}
    for line in kit:gmatch("[^\r\n]+") do
        local first = line:match("^([^\t]*)")
        if line == "---" then
            section = nil
        elseif section == nil and (first == "MidiNote" or first == "OutPortName" or first == "KPSlotName") then
            section = first
        elseif section == "OutPortName" then
            -- A port, its channel count, then its channels' names.
            local fields = {}
            for field in line:gmatch("[^\t]+") do
                fields[#fields + 1] = field
            end
            for i = 3, #fields do
                portOf[fields[i]] = fields[1]
            end
        elseif section == "KPSlotName" then
            -- A slot, its voice-stealing group, then the channels it plays on.
            slots[first] = true
            local i = 0
            for field in line:gmatch("[^\t]+") do
                i = i + 1
                if i >= 3 and portOf[field] then
                    usedPorts[portOf[field]] = true
                end
            end
        elseif section == "MidiNote" then
            local note, slot, stroke = line:match("^(%d+)\t([^\t]+)\t([^\t]+)")
            note = tonumber(note)
            if note and note >= 0 and note < 128 then
                local known = notes[slot]
                if not known or (stroke == "hit" and not known.hit) then
                    notes[slot] = { note = note, hit = stroke == "hit" }
                end
            end
        end
    end
    return notes, usedPorts, slots
end

-- usedPorts and kitSlots are nil without a kit. A piece the kit has no slot for plays nothing: its
-- name and pad are drawn dim and the pad says so.
local kitNotes, usedPorts, kitSlots = readKit()
for _, piece in ipairs(pieces) do
    piece.absent = kitSlots ~= nil and not kitSlots[piece.slot]
    piece.note = kitNotes[piece.slot] and kitNotes[piece.slot].note
    piece.level = "Kit_" .. piece.slot .. "_Level"
    piece.mute = "Kit_" .. piece.slot .. "_Mute"
end

-- The output groups the graph meters, in the order of the host's outputs.
local meters = {
    { id = "Main", label = "Main" }, { id = "Kick", label = "Kick" }, { id = "Snare", label = "Snare" },
    { id = "HiHat", label = "HiHat" }, { id = "Xtra", label = "Xtra" }, { id = "Tom1", label = "Tom 1" },
    { id = "Tom2", label = "Tom 2" }, { id = "Tom3", label = "Tom 3" }, { id = "Tom4", label = "Tom 4" },
    { id = "OH", label = "OH" }, { id = "Room", label = "Room" }, { id = "Bus", label = "Bus" },
}

-- Controls: a rectangle the mouse acts on, the parameter it shows and how it moves.
--   knob and fader: a drag moves the value by the distance over `travel` pixels (a tenth of that with
--   Shift held), the wheel by `step` per notch, a double click puts the default back;
--   switch: a click toggles, the wheel down sets and up clears, a double click puts the default back;
--   pad: a click plays the piece's note, harder nearer the top.
local controls = {}

local master = {
    kind = "knob", param = "MasterVolume", default = 1, step = 0.05, travel = 150, format = percentText,
    x = 20, y = 100, w = 100, h = 100, label = "Master",
    area = { 10, 96, 120, 140 },
}
table.insert(controls, master)

local kitX, kitY, stripW, stripH, stripGap = 150, 76, 80, 222, 4
for i, piece in ipairs(pieces) do
    local column, row = (i - 1) % 6, math.floor((i - 1) / 6)
    local x = kitX + column * (stripW + stripGap)
    local y = kitY + row * (stripH + stripGap)
    piece.strip = { x, y, stripW, stripH }
    piece.pad = { kind = "pad", piece = piece, x = x + 8, y = y + 24, w = stripW - 16, h = 44 }
    piece.fader = {
        kind = "fader", param = piece.level, default = 0.75798231, step = 0.02, travel = 100,
        format = decibelText, x = x + 8, y = y + 74, w = stripW - 16, h = 124,
        track = { x + stripW / 2 - 5, y + 80, 10, 100 },
    }
    piece.switch = {
        kind = "switch", param = piece.mute, default = 0, x = x + 20, y = y + 198, w = stripW - 40, h = 18,
    }
    piece.pad.area = { x + 8, y + 24, stripW - 16, 44 }
    piece.fader.area = { x, y + 72, stripW, 128 }
    piece.switch.area = { x + 20, y + 198, stripW - 40, 18 }
    table.insert(controls, piece.pad)
    table.insert(controls, piece.fader)
    table.insert(controls, piece.switch)
end

local meterX, meterY, meterRowH = 14, 262, 26
for i, meter in ipairs(meters) do
    meter.left = "Meter_" .. meter.id .. "_MeasuredPeakL"
    meter.right = "Meter_" .. meter.id .. "_MeasuredPeakR"
    meter.live = cpp:objectExists(meter.left) and cpp:objectExists(meter.right)
    -- An output no piece of the kit plays on: its meter could never move.
    meter.unused = usedPorts ~= nil and not usedPorts[meter.label]
    meter.rect = { meterX + 44, meterY + (i - 1) * meterRowH + 6, 76, 14 }
    meter.shown = 0
end

local function repaint(area)
    proc("wantRepaint", area[1], area[2], area[3], area[4])
end

local function inside(c, x, y)
    return x >= c.x and x < c.x + c.w and y >= c.y and y < c.y + c.h
end

local function controlAt(x, y)
    for _, c in ipairs(controls) do
        if inside(c, x, y) then
            return c
        end
    end
end

-- Every control repaints when its parameter changes, from the face, the host, a state or a preset.
for _, c in ipairs(controls) do
    if c.param then
        onChange(c.param, repaint, c.area)
    end
    if c.kind == "pad" then
        onChange(c.piece.mute, repaint, c.area)
    end
end

-- Edits: each one is a host gesture, so hosts record and automate what the face does.
local function setValue(c, v)
    cpp:set(c.param, clamp01(v))
end

local function edit(c, v)
    proc("beginEditAutomationParam", c.param)
    setValue(c, v)
    proc("endEditAutomationParam", c.param)
end

-- The pad sends its note to the kit through the groove player's injected events; the list holds only
-- the new hit, so an earlier one never plays again.
local ticks = 0
local function strike(piece, y)
    if not piece.note then
        return
    end
    local velocity = math.floor(127 - 87 * math.max(0, math.min(1, (y - piece.pad.y) / piece.pad.h)) + 0.5)
    if cpp:objectExists("Groove_EventsInjected") then
        cpp:set("Groove_EventsInjected", "")
        proc("sendMidiEvent", "Groove_EventsInjected", 0, 0x99, piece.note, velocity)
    end
    piece.litUntil = ticks + 5
    repaint(piece.pad.area)
end

-- The mouse: a press picks the control under it (double when the same control was pressed less than
-- 12 idle ticks, about a third of a second, before), moves take it along until the release.
local held, heldStartY, heldStartValue
local lastPress, lastPressTick = nil, -100
local changing = nil -- the control whose value text is lit while it changes

local function mouse()
    return value("MouseX", -1), value("MouseY", -1)
end

local function press()
    local x, y = mouse()
    local c = controlAt(x, y)
    local double = c ~= nil and c == lastPress and ticks - lastPressTick < 12
    lastPress, lastPressTick = c, ticks
    if not c then
        return
    end
    if c.onPress then
        held = c.onDrag and c or nil
        heldStartY = y
        c.onPress(c, x, y)
        return
    end
    if c.kind == "pad" then
        strike(c.piece, y)
        return
    end
    if double then
        lastPress = nil
        edit(c, c.default)
        return
    end
    if c.kind == "switch" then
        edit(c, value(c.param, 0) >= 0.5 and 0 or 1)
        return
    end
    held, heldStartY, heldStartValue = c, y, clamp01(value(c.param, c.default))
    changing = c
    proc("beginEditAutomationParam", c.param)
    repaint(c.area)
end

local function release()
    if held and held.onDrag then
        held = nil
    elseif held then
        proc("endEditAutomationParam", held.param)
        local c = held
        held, changing = nil, nil
        repaint(c.area)
    end
end

onChange("MouseDown", function()
    if value("MouseDown", 0) ~= 0 then
        press()
    else
        release()
    end
end)

local function drag()
    if not held then
        return
    end
    local x, y = mouse()
    if held.onDrag then
        held.onDrag(held, x, y)
        return
    end
    local travel = held.travel
    if value("ShiftKeyDown", 0) ~= 0 then
        travel = travel * 10
    end
    setValue(held, heldStartValue + (heldStartY - y) / travel)
end
onChange("MouseX", drag)
onChange("MouseY", drag)

-- The wheel: the window keeps adding the wheel's deltas to "MouseWheelY" (a notch down adds 50/90);
-- the face follows them from the value it saw last, one edit gesture per notch.
local wheelStep = 50 / 90
local lastWheelY = value("MouseWheelY", 0)
local pendingWheel, wheelControl = 0, nil

onChange("MouseWheelY", function()
    local now = value("MouseWheelY", 0)
    local delta = now - lastWheelY
    lastWheelY = now
    local c = controlAt(mouse())
    if not c or c.kind == "pad" or c ~= wheelControl then
        pendingWheel = 0
    end
    wheelControl = c
    if not c or c.kind == "pad" or (c.onPress and not c.onWheel) then
        return
    end
    pendingWheel = pendingWheel + delta
    -- A notch's delta passes through single precision: a hair less than a whole notch still counts.
    while math.abs(pendingWheel) >= wheelStep * 0.999 do
        local down = pendingWheel > 0
        pendingWheel = pendingWheel + (down and -wheelStep or wheelStep)
        if c.onWheel then
            c.onWheel(c, down and 1 or -1)
        elseif c.kind == "switch" then
            edit(c, down and 1 or 0)
        else
            edit(c, value(c.param, c.default) + (down and -c.step or c.step))
        end
    end
end)

-- Grooves -----------------------------------------------------------------------------------------
-- The right column's lower half browses the beats database (the grooves in "sound"): a category
-- selector, the query's results with their count and a scroll bar, Play and Stop (the host parameter
-- "Groove_On", which AudioBoot.lua turns into the player's own switches), and a handle that drags the
-- chosen groove out as a MIDI file named after it. The strip under the kit draws the player's own pattern
-- (its slot blob) with the position it plays. The chosen groove's file is the state's "Groove_Chosen", so
-- a preset or a host's state brings the groove back with the rest.
local grooves = {
    x = 660, y = 336, w = 230, h = 258,
    rowH = 18, rows = 8, first = 1,
    categories = { "All" },
    category = 1,
    results = {}, -- { row, label, file }
    labels = {}, -- the label of every groove file a query listed
    status = "",
    pattern = { x = 150, y = 532, w = 500, h = 62 },
    shownStep = -1,
}
grooves.listArea = { grooves.x + 6, grooves.y + 50, grooves.w - 12, grooves.rowH * grooves.rows }
grooves.area = { grooves.x, grooves.y, grooves.w, grooves.h }
grooves.patternArea = { grooves.pattern.x, grooves.pattern.y, grooves.pattern.w, grooves.pattern.h }
-- Without a kit the graph has no player: the section still lists the grooves but plays none.
grooves.player = cpp:objectExists("Groove_LengthPPQ") and cpp:objectExists("Groove_Synced")
grooves.eventsId = cpp:objectExists("Groove_Events_1") and cpp:nameToId("Groove_Events_1") or nil

local function repaintGrooves()
    repaint(grooves.area)
    repaint(grooves.patternArea)
end

-- Names become file names in the user's folder: letters, digits, blanks, "-" and "_" only.
local function safeFileName(name)
    local clean = name:gsub("%.mid$", ""):gsub("[^%w _%-]", "_"):sub(1, 60)
    if clean == "" then
        clean = "groove"
    end
    return clean
end

local function readCategories()
    local ok, list = pcall(proc, "getBeatsDBCategories")
    if not ok or type(list) ~= "table" then
        return
    end
    for _, entry in ipairs(list) do
        local name = entry[1]
        if type(name) == "string" then
            table.insert(grooves.categories, name)
        end
    end
end

-- The query's answer is a script-table text of { "row", "group variant " } lines; it is read as data.
local function runQuery()
    local category = grooves.categories[grooves.category]
    for _, p in ipairs({ { "GQ_Wanted_Library", "All" }, { "GQ_Wanted_TimeSign", "All" },
        { "GQ_Wanted_Category", "All" } }) do
        cpp:create(p[1], p[2])
    end
    cpp:set("GQ_Wanted_Category", category)
    proc("doBeatsDBQuery", "GQ_")
    grooves.results = {}
    local text = cpp:objectExists("GQ_List_Entries") and cpp:get("GQ_List_Entries") or ""
    for line in text:gmatch("[^\n]+") do
        local row, label = line:match('^{ "(%d+)", "(.*)" },$')
        row = tonumber(row)
        if row then
            local file = proc("getBeatFileName", row)
            local info = proc("getBeatFromDB", row)
            label = label:gsub("%s+$", "")
            if type(info) == "table" and info.IsFill and not label:lower():find("fill", 1, true) then
                label = label .. " (fill)"
            end
            table.insert(grooves.results, { row = row, label = label, file = file })
            if type(file) == "string" then
                grooves.labels[file] = label
            end
        end
    end
    grooves.first = 1
end

-- True when "sound" holds the groove. The name comes from a host's state or a preset: one that would
-- leave the folder is refused there, and counts as missing here.
local function grooveExists(file)
    local ok, exists = pcall(cpp.resourceExists, cpp, "sound", file, true)
    return ok and exists == true
end

-- Loads the chosen groove into the player's slot 1; the player cuts what it played and goes on.
local function loadChosen()
    local file = cpp:get("Groove_Chosen")
    if file == "" then
        grooves.status = ""
    elseif not grooves.player then
        grooves.status = "no kit to play it"
    elseif grooveExists(file) then
        proc("loadMidiFile", "sound", file, true, "Groove")
        grooves.status = ""
    else
        grooves.status = "missing: " .. file
    end
    grooves.shownStep = -1
    repaintGrooves()
end

-- True while the player plays a groove (its own switch; the host transport moves it while synced).
local function playing()
    return grooves.player and value("Groove_Play", 0) >= 0.5 and value("Groove_LengthPPQ", 0) >= 1
end

local function setPlay(on)
    if not grooves.player then
        return
    end
    -- Armed (on after a host stop or a load), the switch already says so: Play moves no host value and
    -- starts the player itself.
    if (value("Groove_On", 0) >= 0.5) ~= on then
        proc("beginEditAutomationParam", "Groove_On")
        cpp:set("Groove_On", on and 1 or 0)
        proc("endEditAutomationParam", "Groove_On")
    end
    cpp:set("Groove_Play", on and 1 or 0)
end

-- The chosen groove as a MIDI file in the user's "Grooves" folder, then the system's drag of it.
local function dragOut()
    local file = cpp:get("Groove_Chosen")
    if file == "" or not grooveExists(file) then
        grooves.status = "choose a groove first"
        repaint(grooves.area)
        return
    end
    local midi = proc("loadMidiFile", "sound", file, true)
    if type(midi) ~= "table" then
        grooves.status = "cannot read " .. file
        repaint(grooves.area)
        return
    end
    local name = "Grooves/" .. safeFileName(grooves.labels[file] or file:match("^[^_]*")) .. ".mid"
    proc("saveMidiFile", "user", name, midi)
    local started = proc("performExternalDragDropOfFiles", { name })
    grooves.status = started and "dragging " .. name or "saved " .. name
    repaint(grooves.area)
end

-- The list's scroll bar: its track and thumb, or nil while every row is in view.
local function grooveScrollBar()
    local count, list = #grooves.results, grooves.listArea
    if count <= grooves.rows then
        return nil
    end
    local bar = { x = list[1] + list[3] - 8, y = list[2] + 2, h = list[4] - 4, last = count - grooves.rows + 1 }
    bar.thumbH = math.max(8, math.floor(bar.h * grooves.rows / count))
    bar.thumbY = bar.y + math.floor((bar.h - bar.thumbH) * (grooves.first - 1) / (count - grooves.rows))
    return bar
end

local function scrollGrooves(first)
    local last = math.max(1, #grooves.results - grooves.rows + 1)
    first = math.max(1, math.min(last, first))
    if first ~= grooves.first then
        grooves.first = first
        repaint(grooves.area)
    end
end

local gx, gy, list = grooves.x, grooves.y, grooves.listArea

-- Chooses the groove on the row at y, when there is one.
local function chooseRowAt(y)
    local entry = grooves.results[grooves.first + math.floor((y - list[2]) / grooves.rowH)]
    if entry then
        cpp:set("Groove_Chosen", entry.file)
    end
end
local grooveControls = {
    { x = gx + 6, y = gy + 24, w = 22, h = 20, label = "<",
        onPress = function()
            grooves.category = (grooves.category - 2) % #grooves.categories + 1
            runQuery()
            repaint(grooves.area)
        end },
    { x = gx + grooves.w - 28, y = gy + 24, w = 22, h = 20, label = ">",
        onPress = function()
            grooves.category = grooves.category % #grooves.categories + 1
            runQuery()
            repaint(grooves.area)
        end },
    -- The rows choose; the scroll bar beside them (its own strip of the well) only scrolls.
    { x = list[1], y = list[2], w = list[3] - 10, h = list[4],
        onPress = function(_, _, y)
            chooseRowAt(y)
        end,
        onWheel = function(_, direction)
            scrollGrooves(grooves.first + direction)
        end },
    -- The thumb drags the rows in view along, the track above or below it pages. While every row is in
    -- view there is no bar, and the strip is the rows' own.
    { x = list[1] + list[3] - 10, y = list[2], w = 10, h = list[4],
        onPress = function(c, _, y)
            local bar = grooveScrollBar()
            c.grab = nil
            if not bar then
                chooseRowAt(y)
            elseif y < bar.thumbY then
                scrollGrooves(grooves.first - grooves.rows)
            elseif y >= bar.thumbY + bar.thumbH then
                scrollGrooves(grooves.first + grooves.rows)
            else
                c.grab = y - bar.thumbY
            end
        end,
        onDrag = function(c, _, y)
            local bar = grooveScrollBar()
            if c.grab and bar and bar.h > bar.thumbH then
                local fraction = (y - c.grab - bar.y) / (bar.h - bar.thumbH)
                scrollGrooves(1 + math.floor(fraction * (bar.last - 1) + 0.5))
            end
        end,
        onWheel = function(_, direction)
            scrollGrooves(grooves.first + direction)
        end },
    { x = gx + 6, y = gy + 204, w = 70, h = 24, label = "Play", lit = playing,
        onPress = function() setPlay(true) end },
    { x = gx + 80, y = gy + 204, w = 70, h = 24, label = "Stop", lit = function() return not playing() end,
        onPress = function() setPlay(false) end },
    { x = gx + 154, y = gy + 204, w = 70, h = 24, label = "Drag MIDI",
        onPress = function(c) c.dragging = false end,
        onDrag = function(c)
            if not c.dragging then
                c.dragging = true
                dragOut()
            end
        end },
}
grooves.controls = grooveControls
for _, c in ipairs(grooveControls) do
    c.kind = "button"
    table.insert(controls, c)
end

if grooves.player then
    onChange("Groove_LengthPPQ", repaintGrooves)
end

readCategories()
runQuery()
onChange("Groove_Chosen", loadChosen)
onChange("Groove_Play", repaintGrooves)
onChange("Groove_On", repaintGrooves)
if cpp:get("Groove_Chosen") ~= "" then
    loadChosen()
end

-- The step the player is on, in sixteenths, or -1 while it stops.
local function grooveStep()
    if not playing() then
        return -1
    end
    return math.floor(value("Groove_Position", 0) / 480)
end

local function idleGrooves()
    local step = grooveStep()
    if step ~= grooves.shownStep then
        grooves.shownStep = step
        repaint(grooves.patternArea)
    end
end

local function drawButton(c)
    local lit = c.lit and c.lit()
    plate(lit and "lit" or "button", c.x, c.y, c.w, c.h)
    text(c.x, c.y, c.w, c.h, lit and face.background or face.text, 1, c.label)
end

local function drawGrooves()
    local x, y, w = grooves.x, grooves.y, grooves.w
    plate("panel", x, y, w, grooves.h)
    text(x + 8, y + 2, w - 16, 18, face.dim, 0, "Grooves")
    local count = #grooves.results
    if count > grooves.rows then
        local last = math.min(count, grooves.first + grooves.rows - 1)
        text(x + 8, y + 2, w - 16, 18, face.dim, 2, grooves.first .. "-" .. last .. " of " .. count)
    elseif count > 0 then
        text(x + 8, y + 2, w - 16, 18, face.dim, 2, tostring(count))
    end
    local category = grooves.categories[grooves.category]
    text(x + 30, y + 24, w - 60, 20, face.text, 1, category == "" and "Other" or category)
    local list = grooves.listArea
    plate("well", list[1], list[2], list[3], list[4])
    local chosen = cpp:get("Groove_Chosen")
    for i = 0, grooves.rows - 1 do
        local entry = grooves.results[grooves.first + i]
        if entry then
            local rowY = list[2] + i * grooves.rowH
            if entry.file == chosen then
                fill(list[1] + 2, rowY, list[3] - 12, grooves.rowH, face.level)
            end
            text(list[1] + 6, rowY, list[3] - 20, grooves.rowH, face.text, 0, fitted(entry.label, list[3] - 20))
        end
    end
    -- The scroll bar: the rows shown of the whole list.
    local bar = grooveScrollBar()
    if bar then
        fill(bar.x, bar.y, 5, bar.h, face.panel)
        fill(bar.x, bar.thumbY, 5, bar.thumbH, face.dim)
    end
    if #grooves.results == 0 then
        text(list[1], list[2], list[3], grooves.rowH, face.dim, 1, "no grooves")
    end
    for _, c in ipairs(grooves.controls) do
        if c.label then
            drawButton(c)
        end
    end
    text(x + 6, y + 232, w - 12, 18, face.dim, 0, fitted(grooves.status, w - 12))
end

-- The player's pattern: sixteenth lines, its notes in six drum lanes, the step it plays lit.
-- Where the kit was looked for, shortened from the left to what the pattern's well holds.
local function kitFolderText()
    local ok, folder = pcall(proc, "getDomainPath", "sound")
    if not ok or type(folder) ~= "string" or folder == "" then
        return "its sound folder is not known"
    end
    local shown = "looked in " .. folder
    if #shown > 68 then
        shown = "looked in ..." .. folder:sub(-55)
    end
    return shown
end

local function drawGroovePattern()
    local p = grooves.pattern
    plate("well", p.x, p.y, p.w, p.h)
    local quarters = grooves.player and value("Groove_LengthPPQ", 0) / 1920 or 0
    if quarters > 0 and grooves.eventsId then
        local step = grooves.shownStep
        if step >= 0 then
            local stepW = p.w / (quarters * 4)
            fill(p.x + math.floor(step * stepW), p.y + 2, math.max(1, math.floor(stepW)), p.h - 4, face.pad)
        end
        -- The grid's edge lines fall half outside the well: the well keeps them.
        add(1007, p.x, p.y, p.w, p.h, 0, 0, 0, 0)
        add(1016, p.x, p.y, p.w, p.h, face.frame, 1, quarters, 0.5)
        add(1015, p.x, p.y, p.w, p.h, face.padLit, 1, quarters, grooves.eventsId)
        add(1008)
    elseif not usedPorts then
        text(p.x, p.y + 8, p.w, 20, face.text, 1, "no kit found: the plug-in plays nothing")
        text(p.x, p.y + 32, p.w, 20, face.dim, 1, kitFolderText())
    else
        text(p.x, p.y, p.w, p.h, face.dim, 1, "choose a groove")
    end
end

-- Presets -----------------------------------------------------------------------------------------
-- The header's right half saves the state ("Set_State": every control, the chosen groove included) as a
-- preset in the user's "Presets" folder, lists the saved presets and loads them. A preset is text: a
-- first line naming it, then one "name<TAB>value" line per parameter, with backslash, tab and line ends
-- escaped. It is read as data, and only a preset of this product reaches the state.
local presets = {
    folder = "Presets/",
    names = {},
    current = 0, -- the position of the shown preset in names, 0 for none
    name = "New Preset",
    status = "",
    area = { 470, 12, 420, 40 },
}

local function repaintPresets()
    repaint(presets.area)
end

-- A name the user typed, as a file name: letters, digits, blanks, "-" and "_", at most 40 characters.
local function presetFileName(name)
    local clean = name:gsub("[^%w _%-]", ""):gsub("^%s+", ""):gsub("%s+$", ""):sub(1, 40)
    return clean ~= "" and clean or nil
end

local function escapeField(s)
    return (s:gsub("\\", "\\\\"):gsub("\t", "\\t"):gsub("\n", "\\n"):gsub("\r", "\\r"))
end

local function unescapeField(s)
    return (s:gsub("\\(.)", { ["\\"] = "\\", t = "\t", n = "\n", r = "\r" }))
end

local function listPresets()
    local names = {}
    for _, file in ipairs(getFlatFileList("user", "preset", true)) do
        local name = file:match("^(.+)%.preset$")
        if name and presetFileName(name) == name then
            names[#names + 1] = name
        end
    end
    table.sort(names)
    presets.names = names
    presets.current = 0
    for i, name in ipairs(names) do
        if name == presets.name then
            presets.current = i
        end
    end
end

local function savePreset()
    local name = presetFileName(presets.name)
    if not name then
        presets.status = "no name"
        repaintPresets()
        return
    end
    local state = proc("getState")
    local keys = {}
    for key in pairs(state) do
        keys[#keys + 1] = key
    end
    table.sort(keys)
    local lines = { "# " .. escapeField(cpp:get("StateProductName")) .. " preset" }
    for _, key in ipairs(keys) do
        lines[#lines + 1] = escapeField(key) .. "\t" .. escapeField(state[key])
    end
    local failure = cpp:saveTextResource("user", presets.folder .. name .. ".preset", false,
        table.concat(lines, "\n") .. "\n")
    presets.status = failure and "not saved" or "saved"
    presets.name = name
    listPresets()
    repaintPresets()
end

-- A preset of this product is loaded whole or not at all: one cut short (its last line unended, a line
-- that is not name<TAB>value, the product's line missing) is "damaged"; a file that is not ours says so.
local function loadPreset(name)
    local resource = presets.folder .. name .. ".preset"
    local ok, text = pcall(cpp.getTextResource, cpp, "user", resource, false)
    if not ok or type(text) ~= "string" then
        text = nil
    end
    local product = cpp:get("StateProductName")
    local header = "# " .. escapeField(product) .. " preset"
    local state, whole = {}, text ~= nil and text:sub(-1) == "\n"
    for line in (text or ""):gmatch("[^\n]+") do
        local key, v = line:match("^([^\t#][^\t]*)\t(.*)$")
        if key then
            state[unescapeField(key)] = unescapeField(v)
        elseif line:sub(1, 1) ~= "#" then
            whole = false
        end
    end
    -- Ours: the header line, or what is left of it.
    local first = text and text:match("^[^\n]*") or nil
    local ours = state.StateProductName == product or (first ~= nil and header:sub(1, #first) == first)
    presets.name = name
    if not ours then
        presets.status = "not a preset of this product"
    elseif not whole or state.StateProductName ~= product then
        presets.status = "damaged"
    else
        -- A value that reads as no number took its default: the preset did not load as saved.
        local _, damaged = proc("setState", state)
        presets.status = damaged and "damaged" or "loaded"
        presets.ownLoad = value("SetStateCounter", 0)
    end
    listPresets()
    repaintPresets()
end

-- A state the host gives (a session, the host's own presets) is checked as the face's presets are: a
-- damaged one says so, a sound one clears what the header said of the face's last preset. The face's own
-- loads have said their word already.
local function hostStateLoaded()
    local counter = value("SetStateCounter", 0)
    if counter == presets.ownLoad then
        return
    end
    presets.ownLoad = nil
    presets.status = value("SetStateDamaged", 0) >= 0.5 and "damaged" or ""
    repaintPresets()
end
if cpp:objectExists("SetStateCounter") and cpp:objectExists("SetStateDamaged") then
    onChange("SetStateCounter", hostStateLoaded)
    if value("SetStateDamaged", 0) >= 0.5 then
        presets.status = "damaged"
    end
end

local function stepPreset(direction)
    listPresets()
    local count = #presets.names
    if count == 0 then
        presets.status = "no presets saved"
        repaintPresets()
        return
    end
    local at = presets.current
    if at == 0 then
        at = direction > 0 and 1 or count
    else
        at = (at - 1 + direction) % count + 1
    end
    loadPreset(presets.names[at])
end

-- The name field opens the text editor; its accepted text names the next save.
local editingName = false
local function nameEdited()
    if editingName and value("TextEditorIsEditing", 0) == 0 then
        editingName = false
        local name = presetFileName(cpp:get("TextEditorText"))
        if name then
            presets.name = name
            presets.status = ""
        end
        listPresets()
        repaintPresets()
    end
end
onChange("TextEditorIsEditing", nameEdited)
onChange("TextEditorText", nameEdited)

local px, py = presets.area[1], presets.area[2]
presets.controls = {
    { x = px + 50, y = py + 2, w = 236, h = 24, field = true,
        onPress = function(c)
            editingName = true
            proc("createTextEditor", c.x, c.y, c.w, c.h, presets.name, false, 40)
        end },
    { x = px + 292, y = py + 2, w = 24, h = 24, label = "<", onPress = function() stepPreset(-1) end },
    { x = px + 320, y = py + 2, w = 24, h = 24, label = ">", onPress = function() stepPreset(1) end },
    { x = px + 350, y = py + 2, w = 70, h = 24, label = "Save", onPress = savePreset },
}
for _, c in ipairs(presets.controls) do
    c.kind = "button"
    table.insert(controls, c)
end
listPresets()

local function drawPresets()
    local x, y = presets.area[1], presets.area[2]
    text(x, y + 2, 46, 24, face.dim, 0, "Preset")
    for _, c in ipairs(presets.controls) do
        if c.field then
            plate("well", c.x, c.y, c.w, c.h)
            text(c.x + 6, c.y, c.w - 12, c.h, face.text, 0, fitted(presets.name, c.w - 12))
        else
            drawButton(c)
        end
    end
    local count = #presets.names
    local where = presets.current > 0 and (presets.current .. " of " .. count) or (count .. " saved")
    text(x + 50, y + 28, 236, 16, face.dim, 0, presets.status)
    text(x + 292, y + 28, 128, 16, face.dim, 2, where)
end

-- Meters: a peak on a scale from -60 to +6 dB, falling back by 1.5 dB per tick after a hit.
local function meterFraction(peak)
    if not peak or peak <= 0.001 then
        return 0
    end
    return clamp01((20 * math.log10(peak) + 60) / 66)
end

function idle()
    ticks = ticks + 1
    idleGrooves()
    for _, meter in ipairs(meters) do
        if meter.live then
            local now = meterFraction(math.max(value(meter.left, 0), value(meter.right, 0)))
            local shown = math.max(now, meter.shown - 1.5 / 66)
            if shown < 0 then
                shown = 0
            end
            if math.floor(shown * meter.rect[3]) ~= math.floor(meter.shown * meter.rect[3]) then
                repaint(meter.rect)
            end
            meter.shown = shown
        end
    end
    for _, piece in ipairs(pieces) do
        if piece.litUntil and ticks >= piece.litUntil then
            piece.litUntil = nil
            repaint(piece.pad.area)
        end
    end
end

-- A knob's dial: its travel from -135 to 135 degrees as a dark arc, the value's part of it lit and a
-- pointer from the middle to the value, so that a full dial never reads as a closed ring.
local function dial(x, y, radius, band, v)
    local angle = -135 + 270 * v
    add(1011, x, y, radius, -135, 135, face.track, 1, band)
    if v > 0 then
        add(1011, x, y, radius, -135, angle, face.accent, 1, band)
    end
    local dx, dy = math.sin(math.rad(angle)), -math.cos(math.rad(angle))
    local inner, outer = radius * 0.2, radius - band - 2
    add(1004, x + dx * inner, y + dy * inner, x + dx * outer, y + dy * outer, face.text, 1, 2, band / 2)
end

local function drawKnob(c)
    local v = clamp01(value(c.param, c.default))
    plate("panel", c.x, c.y, c.w, c.h)
    dial(c.x + c.w / 2, c.y + c.h / 2, 40, 6, v)
    text(c.x, c.y + c.h + 2, c.w, 16, face.dim, 1, c.label)
    text(c.x, c.y + c.h + 18, c.w, 16, changing == c and face.accent or face.text, 1, c.format(v))
end

local function drawPiece(piece)
    local x, y, w, h = piece.strip[1], piece.strip[2], piece.strip[3], piece.strip[4]
    plate("panel", x, y, w, h)
    text(x, y + 4, w, 16, piece.absent and face.dim or face.text, 1, piece.label)

    -- The pad: lit for a moment after a hit, darker while the piece is muted or not in the kit, "no
    -- note" without one.
    local pad = piece.pad
    local muted = value(piece.mute, 0) >= 0.5
    local padPlate = piece.litUntil and "hit" or (muted or piece.absent) and "well" or "button"
    plate(padPlate, pad.x, pad.y, pad.w, pad.h)
    -- Dark on the struck pad's orange, which the dim grey barely stands out from.
    local noteColour = piece.litUntil and face.background or piece.absent and face.dim or face.padText
    local padText = piece.absent and "not in kit" or piece.note and tostring(piece.note) or "no note"
    text(pad.x, pad.y, pad.w, pad.h, noteColour, 1, padText)

    -- The level fader: the filled track up to the value, the cap at it, the value's text below.
    local fader = piece.fader
    local v = clamp01(value(fader.param, fader.default))
    local t = fader.track
    local capY = t[2] + t[4] - math.floor(v * t[4] + 0.5)
    plate("well", t[1] - 2, t[2] - 2, t[3] + 4, t[4] + 4)
    fill(t[1] + 1, capY, t[3] - 2, t[2] + t[4] - capY, changing == fader and face.accent or face.level)
    fill(t[1] - 9, capY - 3, t[3] + 18, 6, face.text)
    text(x, y + 182, w, 14, changing == fader and face.accent or face.text, 1, decibelText(v))

    -- Mute.
    local s = piece.switch
    plate(muted and "mute" or "button", s.x, s.y, s.w, s.h)
    text(s.x, s.y, s.w, s.h, muted and face.text or face.dim, 1, "Mute")
end

local function drawMeters()
    plate("panel", 6, 236, 134, 358)
    text(14, 242, 120, 16, face.dim, 0, "Outputs")
    for i, meter in ipairs(meters) do
        local r = meter.rect
        local shownLive = meter.live and not meter.unused
        text(meterX, r[2] - 1, 44, 16, shownLive and face.text or face.dim, 0, meter.label)
        plate("well", r[1] - 2, r[2] - 2, r[3] + 4, r[4] + 4)
        if meter.unused then
            text(r[1], r[2] - 1, r[3], r[4] + 2, face.dim, 1, "unused")
        end
        local lit = math.floor(meter.shown * r[3])
        if lit > 0 then
            -- Green to -12 dB, yellow to 0 dB, red above.
            local yellow = math.floor((48 / 66) * r[3])
            local red = math.floor((60 / 66) * r[3])
            fill(r[1], r[2], math.min(lit, yellow), r[4], face.meterLow)
            if lit > yellow then
                fill(r[1] + yellow, r[2], math.min(lit, red) - yellow, r[4], face.meterHigh)
            end
            if lit > red then
                fill(r[1] + red, r[2], lit - red, r[4], face.meterClip)
            end
        end
    end
end

------------------------------------------------------------------------------------------------------
-- Effects and e-drum mapping, in the upper half of the right column: a row per effect with its switch
-- (the effect's name, lit while on) and its amount knob with the host's text, then the mapping's
-- switch. The controls join the face's list, so the mouse and the wheel treat them as every other.
local effects = {
    x = 660, y = 76, w = 230, h = 246,
    rows = {
        { id = "Comp", label = "Compressor" },
        { id = "Verb", label = "Reverb" },
        { id = "Tape", label = "Tape" },
    },
    map = { label = "E-drum mapping" },
}

local function addEffectControls()
    local x, rowY, rowH = effects.x + 12, effects.y + 30, 60
    local function addControl(c)
        c.area = c.area or { c.x, c.y, c.w, c.h }
        table.insert(controls, c)
        onChange(c.param, repaint, c.area)
        return c
    end
    for i, row in ipairs(effects.rows) do
        local y = rowY + (i - 1) * rowH
        row.switch = addControl({
            kind = "switch", param = "Fx_" .. row.id .. "_On", default = 0, label = row.label,
            x = x, y = y + 14, w = 96, h = 24,
        })
        row.knob = addControl({
            kind = "knob", param = "Fx_" .. row.id .. "_Amount", default = 0.5, step = 0.05, travel = 150,
            format = percentText, x = x + 118, y = y, w = 52, h = 52, area = { x + 118, y, 98, 52 },
        })
    end
    effects.map.switch = addControl({
        kind = "switch", param = "Map_EDrum_On", default = 0, label = effects.map.label,
        x = x, y = rowY + #effects.rows * rowH + 6, w = effects.w - 24, h = 24,
    })
end
addEffectControls()

local function drawEffectSwitch(c)
    local on = value(c.param, c.default) >= 0.5
    plate(on and "lit" or "button", c.x, c.y, c.w, c.h)
    text(c.x, c.y, c.w, c.h, on and face.background or face.dim, 1, c.label)
end

local function drawEffects()
    plate("panel", effects.x, effects.y, effects.w, effects.h)
    text(effects.x + 12, effects.y + 4, 200, 16, face.dim, 0, "Effects")
    for _, row in ipairs(effects.rows) do
        drawEffectSwitch(row.switch)
        local k = row.knob
        local v = clamp01(value(k.param, k.default))
        dial(k.x + k.w / 2, k.y + k.h / 2, 22, 4, v)
        text(k.x + k.w + 4, k.y + 18, 38, 16, changing == k and face.accent or face.text, 2, k.format(v))
    end
    drawEffectSwitch(effects.map.switch)
end
------------------------------------------------------------------------------------------------------

function draw()
    GUIPrimitivesN = 0
    fill(0, 0, 900, 600, face.background)
    plate("panel", 6, 6, 888, 58)
    text(20, 12, 400, 40, face.text, 0, "Brevanic Drums", titleFont)
    drawPresets()

    drawKnob(master)
    drawMeters()
    for _, piece in ipairs(pieces) do
        drawPiece(piece)
    end
    drawEffects()
    drawGrooves()
    drawGroovePattern()
end
