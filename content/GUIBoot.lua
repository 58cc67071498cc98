-- The GUI script of the default content. It runs once when the window is built, with the window's
-- parameters in place; the window draws the stream left in GUIPrimitives (GUIPrimitivesN values).
GUIPrimitives = {}
GUIPrimitivesN = 0

-- The face: the product name, a beat grid, a spectrum and the master volume's ring pointer (its square,
-- x 20 to 120 and y 100 to 200, is the control the wheel turns). Nothing in it follows a clock or the
-- loading state, so the first frame is the same in every run.
local face = {
    background = 0x16191E,
    panel = 0x22262D,
    frame = 0x3A414C,
    text = 0xE6E2D8,
    dim = 0x8A93A0,
    accent = 0x4FB3E8,
    grid = 0x566070,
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

-- One text line in the default font; align 0 left, 1 centred, 2 right.
local function text(x, y, w, h, colour, align, s)
    add(1001, x, y, w, h, -1, colour, 1, align, 1, #s)
    for i = 1, #s do
        add(s:byte(i))
    end
end

local function masterVolume()
    local ok, value = pcall(cpp.get, cpp, "MasterVolume")
    if not ok or type(value) ~= "number" then
        return 1
    end
    return math.max(0, math.min(1, value))
end

-- The master volume's square answers the wheel: each step down lowers "MasterVolume" by 0.05 and each
-- step up raises it, one edit gesture per step. The window keeps adding the wheel's deltas to
-- "MouseWheelY" (a step down adds 50/90); the face follows them from the value it saw last.
local wheelStep = 50 / 90
local lastWheelY = cpp:get("MouseWheelY")
local pendingWheel = 0

local function overMasterVolume()
    local x, y = cpp:get("MouseX"), cpp:get("MouseY")
    return x >= 20 and x < 120 and y >= 100 and y < 200
end

onChange("MouseWheelY", function()
    local now = cpp:get("MouseWheelY")
    local delta = now - lastWheelY
    lastWheelY = now
    if not overMasterVolume() then
        pendingWheel = 0
        return
    end
    pendingWheel = pendingWheel + delta
    local turned = false
    -- A step's delta passes through single precision: a hair less than a whole step still counts.
    while math.abs(pendingWheel) >= wheelStep * 0.999 do
        local down = pendingWheel > 0
        pendingWheel = pendingWheel + (down and -wheelStep or wheelStep)
        proc("beginEditAutomationParam", "MasterVolume")
        cpp:set("MasterVolume", math.max(0, math.min(1, masterVolume() + (down and -0.05 or 0.05))))
        proc("endEditAutomationParam", "MasterVolume")
        turned = true
    end
    if turned then
        proc("wantRepaint", 20, 100, 100, 100)
    end
end)

function draw()
    GUIPrimitivesN = 0
    fill(0, 0, 900, 600, face.background)
    fill(0, 0, 900, 64, face.panel)
    text(20, 12, 400, 40, face.text, 0, "Brevanic Drums")
    text(480, 12, 400, 40, face.dim, 2, "sampled drums")

    -- Master volume: the pointer turns from -135 to 135 degrees.
    fill(20, 100, 100, 100, face.panel)
    frame(20, 100, 100, 100, face.frame)
    add(1010, 70, 150, 40, -135 + 270 * masterVolume(), face.accent, 1, 6, 0.55)
    text(20, 204, 100, 16, face.dim, 1, "Master")

    -- A bar of sixteenths with its accents.
    fill(160, 100, 700, 100, face.panel)
    add(1016, 170, 104, 680, 92, face.grid, 1, 4, 0.5)
    add(1014, 170, 104, 680, 92, face.accent, 0.6, 4, 8, 20, 92, 50, 92, 36, 92, 60, 92)
    frame(160, 100, 700, 100, face.frame)

    -- The spectrum of the kit's sound.
    fill(160, 240, 540, 220, face.panel)
    add(1012, 176, 246, 507, 208, 0.55, 0.35, 0.62, 0.5, 0.3, 0.45, 0.25, 1,
        face.accent, 0.45, face.text, 1, 0)
    frame(160, 240, 540, 220, face.frame)
    text(540, 250, 150, 16, face.dim, 2, "spectrum")
end
