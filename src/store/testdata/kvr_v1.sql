-- A store as written by schema version 1 (before Panorama.dateCanceled,
-- Panorama.facebookThumbnailUrlString and User.isContextualMenuAccessed existed).
-- Rebuild the fixture with: sqlite3 kvr_v1.sqlite < kvr_v1.sql
PRAGMA journal_mode=DELETE;
CREATE TABLE "ApplicationDefaults" (id INTEGER PRIMARY KEY, "automaticEmail" INTEGER NOT NULL DEFAULT 0,
  "automaticPublish" INTEGER NOT NULL DEFAULT 0, "automaticStorage" INTEGER NOT NULL DEFAULT 0,
  "firstTimeActivation" INTEGER NOT NULL DEFAULT 0, "firstTimeLaunch" INTEGER NOT NULL DEFAULT 0,
  "isContextualMenuAccessed" INTEGER NOT NULL DEFAULT 0, "isGyroEnabled" INTEGER NOT NULL DEFAULT 0,
  "isOverlayTutorialShown" INTEGER NOT NULL DEFAULT 0, "lastSelectedProfileIndex" INTEGER,
  "lastSelectedTabIndex" INTEGER, "presentCredentialsModally" INTEGER NOT NULL DEFAULT 0,
  "currentUser" INTEGER);
CREATE TABLE "Location" (id INTEGER PRIMARY KEY, entity TEXT NOT NULL, "dateCreated" REAL, "lat" REAL,
  "lng" REAL, "title" TEXT, "mission" INTEGER, "panorama" INTEGER);
CREATE TABLE "LocationDescription" (id INTEGER PRIMARY KEY, "city" TEXT, "country" TEXT,
  "countryCode" TEXT, "street" TEXT, "zipCode" TEXT, "location" INTEGER);
CREATE TABLE "Mission" (id INTEGER PRIMARY KEY, "dateCreated" REAL, "desc" TEXT, "foursquareId" TEXT,
  "handle" TEXT, "missionId" INTEGER, "title" TEXT, "user" INTEGER);
CREATE TABLE "Panorama" (id INTEGER PRIMARY KEY, "automaticEmail" INTEGER NOT NULL DEFAULT 0,
  "automaticPublish" INTEGER NOT NULL DEFAULT 0, "automaticShare" INTEGER NOT NULL DEFAULT 0,
  "dateCreated" REAL, "dateDeleted" REAL, "dateModified" REAL, "datePublished" REAL,
  "dateUnpublished" REAL, "desc" TEXT, "handle" TEXT, "horizontalFov" REAL,
  "missionSubmit" INTEGER NOT NULL DEFAULT 0, "panoramaId" INTEGER, "progress" REAL, "state" INTEGER,
  "title" TEXT, "verticalFov" REAL, "user" INTEGER);
CREATE TABLE "PanoramaImage" (id INTEGER PRIMARY KEY, "panorama" INTEGER, "data" BLOB);
CREATE TABLE "PanoramaThumbnail" (id INTEGER PRIMARY KEY, "panorama" INTEGER, "data" BLOB);
CREATE TABLE "Tag" (id INTEGER PRIMARY KEY, "title" TEXT, "panorama" INTEGER);
CREATE TABLE "User" (id INTEGER PRIMARY KEY, "email" TEXT, "handle" TEXT, "score" INTEGER,
  "userId" INTEGER, "username" TEXT);
CREATE TABLE "MissionPanorama" ("mission" INTEGER NOT NULL, "panorama" INTEGER NOT NULL,
  PRIMARY KEY("mission", "panorama")) WITHOUT ROWID;

INSERT INTO "User" VALUES (1, 'ann@example.com', 'ann', 12, NULL, 'Ann');
INSERT INTO "ApplicationDefaults" (id, "firstTimeLaunch", "firstTimeActivation", "automaticPublish",
  "lastSelectedProfileIndex", "lastSelectedTabIndex", "currentUser") VALUES (1, 0, 0, 1, 2, 3, 1);
INSERT INTO "Panorama" (id, "dateCreated", "title", "desc", "state", "panoramaId", "handle",
  "progress", "horizontalFov", "verticalFov", "user")
  VALUES (1, 1500000000.0, 'Old beach', 'From version one', 5, 77, 'oldbeach', 0.0, 360.0, 180.0, 1);
INSERT INTO "Panorama" (id, "dateCreated", "dateDeleted", "title", "state", "progress")
  VALUES (2, 1500000100.0, 1500000200.0, 'Deleted one', 1, 0.0);
INSERT INTO "Location" VALUES (1, 'LocationPanorama', 1500000000.0, 38.7, -9.1, 'Lisbon', NULL, 1);
INSERT INTO "Location" VALUES (2, 'LocationMission', 1500000050.0, 41.1, -8.6, NULL, 1, NULL);
INSERT INTO "LocationDescription" VALUES (1, 'Lisbon', 'Portugal', 'PT', NULL, NULL, 1);
INSERT INTO "LocationDescription" VALUES (2, NULL, NULL, NULL, NULL, NULL, 2);
INSERT INTO "PanoramaImage" VALUES (1, 1, x'FFD8FFD9');
INSERT INTO "Tag" VALUES (1, 'sea', 1);
INSERT INTO "Mission" VALUES (1, 1500000050.0, 'Find the bridge', NULL, 'bridge', 9, 'Bridge', 1);
INSERT INTO "MissionPanorama" VALUES (1, 1);
PRAGMA user_version=1;
