#!/usr/bin/env python3
"""Authoring tool for the menu scenes: lays out the main menu (scene 0) with its settings screen
and quit dialog, and the garage (scene 1) with its five trucks, ratings, upgrades, paint swatches
and pop-ups, and writes them as scene documents under content/scenes/.

The main menu's first object, the first-run writer SaveData with the truck table, is kept as it
stands in content/scenes/MainMenu.json, and so is every object after it that this tool does not
write (long-lived service objects added by other scene data); the menu's own objects follow.

    tools/author_menus.py
"""
import json
import os

from author_level import CONTENT, TRUCKS, click_sound, comp, delegate, obj, v3, write

MENU_ROOT = "MenuUI"
GARAGE_ROOT = "GarageUI"

# Depths: the screen's own widgets, the dimmed background, the pop-ups over it, the message box
# and the loading overlay on top of everything.
DEPTH_BACKGROUND, DEPTH_WIDGET, DEPTH_DIM, DEPTH_POPUP, DEPTH_MESSAGE, DEPTH_LOADING = 0, 2, 10, 20, 30, 100

COLORS = ["ColorWhite", "ColorYellow", "ColorBlue", "ColorRed", "ColorGreen", "ColorPurple", "ColorGray",
          "ColorBlack"]


def label(name, text="", position=None, width=240, height=40, depth=DEPTH_WIDGET + 1, active=None):
    return obj(name, [comp("UILabel", text=text, width=width, height=height, depth=depth)], position=position,
               active=active)


def sprite(name, sprite_name, position=None, width=100, height=100, depth=DEPTH_WIDGET, children=None,
           components=None, active=None, **extra):
    comps = [comp("UISprite", spriteName=sprite_name, width=width, height=height, depth=depth, **extra)]
    return obj(name, comps + (components or []), children=children, position=position, active=active)


def button(name, root, method, position, text=None, width=200, height=60, depth=DEPTH_WIDGET, active=None,
           children=None, components=None):
    comps = [comp("UISprite", spriteName="Button", width=width, height=height, depth=depth), click_sound(),
             comp("UIButton", onClick=delegate(root, method))] + (components or [])
    kids = ([label("Label", text, width=width - 10, height=height - 10, depth=depth + 1)] if text else []) + (
        children or [])
    return obj(name, comps, children=kids or None, position=position, active=active)


def slide(frm, to, duration=0.3):
    return comp("TweenPosition", enabled=False, duration=duration, **{"from": frm, "to": to})


def fade(frm, to, duration=0.3):
    return comp("TweenAlpha", enabled=False, duration=duration, **{"from": frm, "to": to})


def dimmed_background():
    return sprite("BG", "Black", width=1280, height=720, depth=DEPTH_DIM, alpha=0.0, color=[0, 0, 0, 1],
                  components=[fade(0.0, 0.85)])


def loading_overlay():
    # Opaque while the scene sets up; the screen's start makes it transparent.
    return sprite("Loading", "Loading", width=1280, height=720, depth=DEPTH_LOADING, alpha=1.0)


def message_box(root, method):
    return sprite("MessageBox", "MessageBox", position=v3(0, 0, 0), width=600, height=300, depth=DEPTH_MESSAGE,
                  alpha=0.0, children=[
                      label("MessageLabel", width=560, height=180, depth=DEPTH_MESSAGE + 1, position=v3(0, 40, 0)),
                      button("BMessageBack", root, method, v3(0, -100, 0), "OK", depth=DEPTH_MESSAGE + 1),
                  ])


# ---------------------------------------------------------------------------------------------
# Main menu

def main_menu():
    R = MENU_ROOT
    on_click = (R, "MainMenu.OnClickButtons")
    on_settings = (R, "MainMenu.OnClickSettings")
    settings = obj("SettingsScreen", [comp("UISprite", spriteName="Panel", width=700, height=520,
                                           depth=DEPTH_POPUP), slide(v3(0, 800, 0), v3(0, 0, 0))], children=[
        label("SettingsTitle", "SETTINGS", v3(0, 210, 0), depth=DEPTH_POPUP + 1),
        label("MusicLabel", "MUSIC", v3(-250, 120, 0), width=140, depth=DEPTH_POPUP + 1),
        obj("Slider", [comp("UISprite", spriteName="SliderBar", width=320, height=30, depth=DEPTH_POPUP + 1),
                       comp("UISlider", value=1.0, onChange=delegate(*on_settings))], position=v3(40, 120, 0)),
        obj("CheckBox", [comp("UISprite", spriteName="CheckBox", width=50, height=50, depth=DEPTH_POPUP + 1),
                         click_sound(), comp("UIToggle", value=True, onChange=delegate(*on_settings))],
            position=v3(-150, 120, 0)),
        label("ControllerTitle", "CONTROLS", v3(-200, 30, 0), width=180, depth=DEPTH_POPUP + 1),
        button("ButtonController", *on_settings, v3(120, 30, 0), width=260, depth=DEPTH_POPUP + 1,
               children=[label("ControllerLabel", "STEERING", width=240, depth=DEPTH_POPUP + 2)]),
        label("GfxTitle", "GRAPHICS", v3(-200, -60, 0), width=180, depth=DEPTH_POPUP + 1),
        button("ButtonGFX", *on_settings, v3(120, -60, 0), width=260, depth=DEPTH_POPUP + 1,
               children=[label("GfxLabel", "MEDIUM", width=240, depth=DEPTH_POPUP + 2)]),
        button("BSettingsSave", *on_settings, v3(-130, -190, 0), "SAVE", depth=DEPTH_POPUP + 1),
        button("BSettingsBack", *on_settings, v3(130, -190, 0), "BACK", depth=DEPTH_POPUP + 1),
    ], position=v3(0, 800, 0))
    quit_panel = obj("QuitPanel", [comp("UISprite", spriteName="Panel", width=600, height=180, depth=DEPTH_POPUP),
                                   slide(v3(0, 800, 0), v3(0, 60, 0))], children=[
        label("QuitText", "DO YOU REALLY WANT TO QUIT?", width=560, depth=DEPTH_POPUP + 1),
    ], position=v3(0, 800, 0))
    quit_buttons = obj("QuitButtons", [comp("UIWidget", width=600, height=100, depth=DEPTH_POPUP),
                                       slide(v3(0, -800, 0), v3(0, -90, 0), 0.2)], children=[
        button("BQuitYes", *on_click, v3(-130, 0, 0), "YES", depth=DEPTH_POPUP + 1),
        button("BQuitNo", *on_click, v3(130, 0, 0), "NO", depth=DEPTH_POPUP + 1),
    ], position=v3(0, -800, 0))
    children = [
        sprite("Background", "MenuBackground", width=1280, height=720, depth=DEPTH_BACKGROUND),
        sprite("SplashLogo", "Logo", v3(0, 200, 0), width=420, height=160, components=[
            comp("AudioSource", clip="clip:logo", spatialBlend=0.0),
            comp("SplashEvents"),
            comp("Animation", defaultClip="splash", playAutomatically=True, clips=[
                {"name": "splash", "length": 1.0, "loop": False, "events": [{"time": 0.3, "functionName": "playLogo"}]}]),
        ]),
        obj("TopBar", [comp("UIWidget", width=1280, height=80, depth=DEPTH_WIDGET)], children=[
            sprite("CashIcon", "Cash", v3(-560, 0, 0), width=50, height=50),
            label("CashLabel", "0", v3(-440, 0, 0), width=200),
            sprite("ExperienceIcon", "Experience", v3(-280, 0, 0), width=50, height=50),
            label("ExperienceLabel", "0", v3(-180, 0, 0), width=160),
        ], position=v3(0, 320, 0)),
        button("BPlay", *on_click, v3(0, 0, 0), "PLAY", width=320, height=100, children=[
            sprite("PlayGlow", "Glow", width=340, height=120, depth=DEPTH_WIDGET - 1, components=[
                comp("TweenScale", enabled=False, style="PingPong", duration=0.6,
                     **{"from": v3(1, 1, 1), "to": v3(1.08, 1.08, 1)}),
                comp("TweenOnEnableForSeconds", tweenTimeUntilStop=3.0)]),
        ]),
        button("BSettings", *on_click, v3(-200, -150, 0), "SETTINGS"),
        button("BQuit", *on_click, v3(200, -150, 0), "QUIT"),
        # The free-cash button and its attention animation (the rewarded advert comes later).
        button("BFreeCash", *on_click, v3(520, -280, 0), "FREE CASH", active=False),
        sprite("GiftRemark", "GiftRemark", v3(420, -280, 0), width=60, height=60, components=[
            comp("TweenPosition", enabled=False, style="PingPong", duration=0.5,
                 **{"from": v3(420, -280, 0), "to": v3(400, -280, 0)})]),
        dimmed_background(),
        settings,
        quit_panel,
        quit_buttons,
        message_box(*on_click),
        loading_overlay(),
    ]
    P = R + "/"
    manager = comp(
        "MainMenu",
        _bgMusic="clip:menu_music",
        _widgetLoading=P + "Loading",
        _txtPlayerCash=P + "TopBar/CashLabel",
        _txtExperience=P + "TopBar/ExperienceLabel",
        _spriteBG=P + "BG",
        _widgetMessage=P + "MessageBox",
        _txtMessage=P + "MessageBox/MessageLabel",
        _tweenBG=P + "BG",
        _tweenQ1=P + "QuitPanel",
        _tweenQ2=P + "QuitButtons",
        _tweenSettings=P + "SettingsScreen",
        _tweenGiftRemark=P + "GiftRemark",
        _sliderMusic=P + "SettingsScreen/Slider",
        _toogleMusic=P + "SettingsScreen/CheckBox",
        _buttonController=P + "SettingsScreen/ButtonController",
        _txtController=P + "SettingsScreen/ButtonController/ControllerLabel",
        _buttonGFX=P + "SettingsScreen/ButtonGFX",
        _txtGfx=P + "SettingsScreen/ButtonGFX/GfxLabel",
    )
    # No UIRoot here: the menus are laid out on the default 1280x720 screen centred on the origin,
    # and "UIRoot" stays the name of the level's HUD alone.
    return obj(R, [manager], children=children)


# ---------------------------------------------------------------------------------------------
# Garage

def rating_row(name, y, prefix):
    return obj(name, [comp("UIWidget", width=520, height=50, depth=DEPTH_WIDGET)], children=[
        label(prefix + "Name", name.upper(), v3(-200, 0, 0), width=120),
        label(prefix + "Value", "0", v3(-110, 0, 0), width=60),
        obj(prefix + "Bar", [comp("UISprite", spriteName="Bar", width=420, height=16, depth=DEPTH_WIDGET),
                             comp("UIProgressBar", value=0.0)], position=v3(100, 0, 0), children=[
            # The marker of the rating reachable with every upgrade, on a bar from -210 to 210.
            sprite(prefix + "Stick", "Stick", width=6, height=30, depth=DEPTH_WIDGET + 1),
        ]),
    ], position=v3(0, y, 0))


def upgrade_row(word, prefix, y, root):
    return obj("Upgrade" + prefix, [comp("UIWidget", width=420, height=70, depth=DEPTH_WIDGET)], children=[
        label(prefix + "Caption", word, v3(-130, 0, 0), width=160),
        sprite(prefix + "Close", "UpgradeMore", v3(30, 0, 0), width=150, height=50, children=[
            label(prefix + "Price", "500", width=120),
        ]),
        sprite(prefix + "Ok", "Done", v3(30, 0, 0), width=50, height=50, active=False),
        button("B" + ("Braking" if prefix == "Braking" else prefix), root, "GarageMenu.OnClickUpgrades",
               v3(160, 0, 0), "+", width=70, height=60),
    ], position=v3(0, y, 0))


def garage():
    R = GARAGE_ROOT
    on_click = (R, "GarageMenu.OnClickButtons")
    on_buy = (R, "GarageMenu.OnClickBuyItem")
    on_pop = (R, "GarageMenu.OnClickPopEvents")
    on_tabs = ("GarageUI/Tabs", "TabManager.OnClickTabs")
    swatches = []
    for i, name in enumerate(COLORS):
        kids = [sprite(f"Lock{i}", "Lock", width=30, height=30, depth=DEPTH_WIDGET + 2)] if i > 0 else None
        swatches.append(button(name, R, "GarageMenu.OnClickColor", v3(-308 + 88 * i, 0, 0), width=70, height=70,
                               children=kids))
    paint = obj("Paint", [comp("UIWidget", width=760, height=120, depth=DEPTH_WIDGET),
                          slide(v3(0, -800, 0), v3(0, -250, 0))], children=swatches + [
        sprite("ColorBorder", "ColorFrame", v3(-308, 0, 0), width=84, height=84, depth=DEPTH_WIDGET + 3,
               components=[slide(v3(-308, 0, 0), v3(-308, 0, 0), 0.05)]),
    ], position=v3(0, -800, 0))
    upgrades = obj("Upgrades", [comp("UIWidget", width=440, height=260, depth=DEPTH_WIDGET),
                                slide(v3(0, -800, 0), v3(380, -150, 0))], children=[
        upgrade_row("SPEED", "Speed", 80, R),
        upgrade_row("POWER", "Power", 0, R),
        upgrade_row("BRAKING", "Braking", -80, R),
    ], position=v3(0, -800, 0))
    service = obj("Service", [comp("UIWidget", width=440, height=260, depth=DEPTH_WIDGET)], children=[
        label("ServiceText", "SERVICE COMES LATER", width=400),
    ], position=v3(0, -800, 0))
    tabs = obj("Tabs", [comp("TabManager", _contentTab1="GarageUI/Tabs/Upgrades#TweenPosition",
                             _contentTab2=None, _contentTab3="GarageUI/Tabs/Paint#TweenPosition",
                             _buttonTab1="GarageUI/Tabs/Tab1", _buttonTab2="GarageUI/Tabs/Tab2",
                             _buttonTab3="GarageUI/Tabs/Tab3")], children=[
        button("Tab1", *on_tabs, v3(-200, -110, 0), "UPGRADES", width=180),
        button("Tab2", *on_tabs, v3(0, -110, 0), "SERVICE", width=180),
        button("Tab3", *on_tabs, v3(200, -110, 0), "PAINT", width=180),
        upgrades, service, paint,
    ])
    top_values = obj("TopValues", [comp("UIWidget", width=520, height=220, depth=DEPTH_WIDGET)], children=[
        rating_row("Speed", 75, "Speed"),
        rating_row("Power", 25, "Power"),
        rating_row("Braking", -25, "Braking"),
        rating_row("Gears", -75, "Gears"),
    ], position=v3(-340, 180, 0))
    lock = sprite("LockTruck", "TruckLock", v3(0, 60, 0), width=300, height=200, active=False, children=[
        label("TruckPrice", "0", v3(0, 20, 0), width=260),
        button("BBuyTruckGameMoney", *on_buy, v3(0, -60, 0), "BUY"),
    ])
    warning = obj("WarningPopUp", [comp("UISprite", spriteName="Panel", width=640, height=240, depth=DEPTH_POPUP),
                                   slide(v3(0, 800, 0), v3(0, 0, 0))], children=[
        label("WarningText", width=600, height=100, depth=DEPTH_POPUP + 1, position=v3(0, 40, 0)),
        button("BNoWarning", *on_pop, v3(0, -70, 0), "OK", depth=DEPTH_POPUP + 1),
    ], position=v3(0, 800, 0))
    confirm = obj("ConfirmPopUp", [comp("UISprite", spriteName="Panel", width=640, height=240, depth=DEPTH_POPUP),
                                   slide(v3(0, 800, 0), v3(0, 0, 0))], children=[
        label("ConfirmText", width=600, height=100, depth=DEPTH_POPUP + 1, position=v3(0, 40, 0)),
        button("BYesIsEnable", *on_pop, v3(-130, -70, 0), "YES", depth=DEPTH_POPUP + 1),
        button("BNoIsEnable", *on_pop, v3(130, -70, 0), "NO", depth=DEPTH_POPUP + 1),
    ], position=v3(0, 800, 0))
    children = [
        sprite("Background", "GarageBackground", width=1280, height=720, depth=DEPTH_BACKGROUND),
        obj("TopBar", [comp("UIWidget", width=1280, height=80, depth=DEPTH_WIDGET)], children=[
            sprite("CashIcon", "Cash", v3(-560, 0, 0), width=50, height=50),
            label("CashLabel", "0", v3(-440, 0, 0), width=200),
        ], position=v3(0, 320, 0)),
        button("BBack", *on_click, v3(520, 320, 0), "BACK", width=160),
        button("ArrowLeft", *on_click, v3(-560, 60, 0), "<", width=80, height=80),
        button("ArrowRight", *on_click, v3(560, 60, 0), ">", width=80, height=80),
        top_values,
        lock,
        tabs,
        button("BPlay", *on_click, v3(520, -320, 0), "PLAY", width=200),
        button("BPaint", *on_buy, v3(520, -320, 0), "PAINT", width=200, active=False, children=[
            label("ColorPrice", "500", v3(0, -45, 0), width=160),
        ]),
        button("BWatch", *on_click, v3(-520, -320, 0), "FREE CASH", active=False),
        dimmed_background(),
        warning,
        confirm,
        message_box(*on_click),
        loading_overlay(),
    ]
    P = R + "/"
    U = P + "Tabs/Upgrades/"
    manager = comp(
        "GarageMenu",
        _trucks=[f"Trucks/Truck{i}#TruckSelection" for i in range(len(TRUCKS))],
        _deactivateInstance={
            "_buttonWatch": P + "BWatch",
            "_lockTruck": P + "LockTruck",
            "_topValues": P + "TopValues",
            "_buttonPlay": P + "BPlay",
            "_upgradesContainer": P + "Tabs/Upgrades",
            "_txtUpgradeSpeed": U + "UpgradeSpeed/SpeedCaption",
            "_txtUpgradePower": U + "UpgradePower/PowerCaption",
            "_txtUpgradeBraking": U + "UpgradeBraking/BrakingCaption",
            "_spriteOkSpeed": U + "UpgradeSpeed/SpeedOk",
            "_spriteOkPower": U + "UpgradePower/PowerOk",
            "_spriteOkBraking": U + "UpgradeBraking/BrakingOk",
            "_closeSpeed": U + "UpgradeSpeed/SpeedClose",
            "_closePower": U + "UpgradePower/PowerClose",
            "_closeBraking": U + "UpgradeBraking/BrakingClose",
            "_buttonSpeed": U + "UpgradeSpeed/BSpeed",
            "_buttonPower": U + "UpgradePower/BPower",
            "_buttonBraking": U + "UpgradeBraking/BBraking",
        },
        _widgetLoading=P + "Loading",
        _txtPlayerCash=P + "TopBar/CashLabel",
        _buttonLeftArrow=P + "ArrowLeft",
        _buttonRightArrow=P + "ArrowRight",
        _txtTruckValues=[f"{P}TopValues/{n}/{n}Value" for n in ("Speed", "Power", "Braking", "Gears")],
        _progressTruckValues=[f"{P}TopValues/{n}/{n}Bar" for n in ("Speed", "Power", "Braking", "Gears")],
        _transformSticks=[f"{P}TopValues/{n}/{n}Bar/{n}Stick" for n in ("Speed", "Power", "Braking", "Gears")],
        _borderColors=P + "Tabs/Paint/ColorBorder",
        _txtColorPrice=P + "BPaint/ColorPrice",
        _txtTruckPrice=P + "LockTruck/TruckPrice",
        _txtSpeedUpgrade=U + "UpgradeSpeed/SpeedClose/SpeedPrice",
        _txtPowerUpgrade=U + "UpgradePower/PowerClose/PowerPrice",
        _txtBrakingUpgrade=U + "UpgradeBraking/BrakingClose/BrakingPrice",
        _spriteBG=P + "BG",
        _tweenBG=P + "BG",
        _widgetMessage=P + "MessageBox",
        _txtMessage=P + "MessageBox/MessageLabel",
        _txtWarningPop=P + "WarningPopUp/WarningText",
        _tweenWarning=P + "WarningPopUp",
        _txtIsEnablePop=P + "ConfirmPopUp/ConfirmText",
        _tweenIsEnable=P + "ConfirmPopUp",
        _audioSuccesPurchase="clip:purchase",
        _buttonPlay=P + "BPlay",
        _buttonPaint=P + "BPaint",
        _spriteLocksColorI=[f"{P}Tabs/Paint/{COLORS[i]}/Lock{i}" for i in range(1, len(COLORS))],
        _bgMusic="clip:menu_music",
    )
    ui = obj(R, [manager, comp("AudioSource", spatialBlend=0.0)], children=children)
    trucks = obj("Trucks", children=[
        obj(f"Truck{i}", [
            comp("MeshRenderer", material=f"material:Truck{TRUCKS[i][3]}", center=v3(0, 1.8, 2.5),
                 size=v3(2.5, 3.2, 8)),
            comp("TruckSelection", _colorMap=f"material:Truck{TRUCKS[i][3]}", _truckIndex=i,
                 _truck=f"Trucks/Truck{i}"),
        ], active=False) for i in range(len(TRUCKS))
    ], position=v3(0, 0, 0))
    camera = obj("GarageCamera", [comp("Camera", fieldOfView=45)], position=v3(-9, 4, 12), heading=143)
    return {"objects": [ui, trucks, camera]}


def main():
    path = os.path.join(CONTENT, "scenes/MainMenu.json")
    with open(path) as f:
        existing = json.load(f)["objects"]
    kept = [o for o in existing if o.get("name") != MENU_ROOT]
    assert kept and kept[0].get("name") == "SaveData", "the first-run writer must stay the menu's first object"
    write("scenes/MainMenu.json", {"objects": kept + [main_menu()]})
    write("scenes/Garage.json", garage())


if __name__ == "__main__":
    main()
